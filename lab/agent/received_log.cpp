#include "received_log.h"

#include <sodium.h>

#include <algorithm>

namespace agent {
namespace {

using Json = nlohmann::json;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // its terminating NUL
  return out;
}

}  // namespace

void ReceivedLog::start(std::string session) {
  session_ = std::move(session);
  ctl_.clear();
  clipboard_.clear();
  budget_ = kLogBudget;
  dropped_ = 0;
}

ReceivedLog::Entry ReceivedLog::entry(double t_ms, std::string_view data, bool acted) {
  std::size_t keep = acted ? data.size() : std::min(data.size(), kRefusedPrefix);
  if (keep > budget_) keep = 0;
  budget_ -= keep;
  return {t_ms, std::string(data.substr(0, keep)), data.size(), acted, std::nullopt};
}

void ReceivedLog::control(double t_ms, std::string_view text, bool acted,
                          std::optional<double> xtest_unix_ms) {
  if (!acted) ++dropped_;
  if (ctl_.size() >= kKeptEntries) return;
  ctl_.push_back(entry(t_ms, text, acted));
  ctl_.back().xtest_unix_ms = xtest_unix_ms;
}

void ReceivedLog::clipboard(double t_ms, std::string_view frame, bool acted) {
  if (!acted) ++dropped_;
  if (clipboard_.size() >= kKeptEntries) return;
  clipboard_.push_back(entry(t_ms, frame, acted));
}

Json ReceivedLog::json() const {
  const auto list = [](const std::vector<Entry>& entries, const char* name, bool as_base64) {
    Json out = Json::array();
    for (const auto& e : entries) {
      Json j = {{"t_ms", e.t_ms}, {name, as_base64 ? base64(e.kept) : e.kept}, {"acted", e.acted}};
      if (e.xtest_unix_ms) j["xtest_unix_ms"] = *e.xtest_unix_ms;
      if (e.kept.size() < e.bytes) {
        j["bytes"] = e.bytes;
        j["truncated"] = true;
      }
      out.push_back(std::move(j));
    }
    return out;
  };
  return {{"session", session_.empty() ? Json(nullptr) : Json(session_)},
          {"ctl", list(ctl_, "text", false)},
          {"clipboard", list(clipboard_, "b64", true)},
          {"dropped", dropped_}};
}

}  // namespace agent
