#include "store.h"

#include <sodium.h>

#include <fstream>
#include <stdexcept>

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

void load_seed(Store& store, const std::filesystem::path& seed_file) {
  std::ifstream in(seed_file);
  if (!in) throw std::runtime_error("cannot read the seed file " + seed_file.string());
  const auto seed = nlohmann::json::parse(in);
  for (const auto& u : seed.at("users")) {
    User user;
    user.id = u.at("id").get<std::string>();
    user.email = u.at("email").get<std::string>();
    user.name = u.value("name", "");
    user.demo_password = u.at("password").get<std::string>();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, user.demo_password.c_str(), user.demo_password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
      throw std::runtime_error("password hashing failed");
    }
    user.password_hash = hash;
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
