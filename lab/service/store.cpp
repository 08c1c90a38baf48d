#include "store.h"

#include <fstream>
#include <stdexcept>

#include "passwords.h"

namespace lab {

User* Store::user_by_email(const std::string& email) {
  for (auto& u : users) {
    if (u.email == email) return &u;
  }
  return nullptr;
}

User* Store::user_by_id(const std::string& id) {
  for (auto& u : users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

void Store::reset() {
  failures.clear();
  challenges.clear();
  revocations.clear();
  log.clear();
  for (auto& u : users) u.last_totp_step = -1;
  access_lifetime_s = 900;
  fail_next_renewal = false;
}

void Store::sweep() {
  const auto t = now();
  if (t - swept_at < kSweepIntervalS) return;
  swept_at = t;
  std::erase_if(refresh_tokens, [t](const auto& e) { return e.second.expires_at < t; });
  std::erase_if(challenges, [t](const auto& e) { return e.second.expires_at < t; });
  std::erase_if(failures, [t](const auto& e) {
    return e.second.pending == 0 && e.second.locked_until <= t && t - e.second.since > kFailureWindowS;
  });
  while (!revocations.empty() && t - revocations.front().at > kKeepRecordsS) revocations.pop_front();
  while (!log.empty() && t - log.front().at > kKeepRecordsS) log.pop_front();
}

void Store::add_log(RequestLog entry) {
  log.push_back(std::move(entry));
  if (log.size() > kMaxLogEntries) log.pop_front();
}

void load_seed(Store& store, const std::filesystem::path& seed_file, const PasswordChecker& passwords) {
  std::ifstream in(seed_file);
  if (!in) throw std::runtime_error("cannot read the seed file " + seed_file.string());
  const auto seed = nlohmann::json::parse(in);
  for (const auto& u : seed.at("users")) {
    User user;
    user.id = u.at("id").get<std::string>();
    user.email = u.at("email").get<std::string>();
    user.name = u.value("name", "");
    user.demo_password = u.at("password").get<std::string>();
    user.password_hash = passwords.hash(user.demo_password);
    if (u.contains("totp_secret")) {
      const auto secret = base32_decode(u.at("totp_secret").get<std::string>());
      if (!secret || secret->empty()) throw std::runtime_error("bad TOTP secret for " + user.email);
      user.totp_secret = *secret;
      user.mfa = true;
    }
    for (const auto& t : u.value("tenants", nlohmann::json::array())) user.tenant_ids.push_back(t.get<std::string>());
    store.users.push_back(std::move(user));
  }
  store.tenants = seed.value("tenants", nlohmann::json::array());
}

}  // namespace lab
