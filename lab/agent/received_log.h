// What the current session received on the operator's channels, in order, as
// the control port shows it (GET /received). Its memory stays bounded
// whatever the operator sends: a refused message keeps its first bytes only,
// and past a budget per session an entry keeps only its length.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

inline constexpr std::size_t kKeptEntries = 50'000;  // per list and session; later ones are counted only
inline constexpr std::size_t kLogBudget = 4 << 20;   // bytes of content kept per session
inline constexpr std::size_t kRefusedPrefix = 64;    // bytes kept of a refused message

class ReceivedLog {
 public:
  // A new session: everything before is forgotten.
  void start(std::string session);
  // A vd-ctl message; `xtest_unix_ms` when it was acted on.
  void control(double t_ms, std::string_view text, bool acted, std::optional<double> xtest_unix_ms);
  // A vd-bulk message, kept as base64.
  void clipboard(double t_ms, std::string_view frame, bool acted);
  // Something refused that has no entry (a channel the operator has no business opening).
  void dropped() { ++dropped_; }

  // {"session","ctl":[{"t_ms","text","acted"}],"clipboard":[{"t_ms","b64","acted"}],"dropped"};
  // an entry not kept whole also has "bytes" (its length) and "truncated": true.
  nlohmann::json json() const;

 private:
  struct Entry {
    double t_ms = 0;
    std::string kept;
    std::size_t bytes = 0;
    bool acted = false;
    std::optional<double> xtest_unix_ms;
  };
  Entry entry(double t_ms, std::string_view data, bool acted);

  std::string session_;
  std::vector<Entry> ctl_, clipboard_;
  std::size_t budget_ = kLogBudget;
  std::int64_t dropped_ = 0;
};

}  // namespace agent
