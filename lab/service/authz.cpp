#include "authz.h"

#include <fstream>

#include "documents.h"
#include <stdexcept>

namespace lab {

using cbor::Value;

cose::KeyPair load_or_make_root(const std::filesystem::path& state_dir) {
  std::filesystem::create_directories(state_dir);
  const auto path = state_dir / "authz-root.seed";
  if (!std::filesystem::exists(path)) {
    const Bytes seed = random_bytes(32);
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::ifstream in(path, std::ios::binary);
  Bytes seed((std::istreambuf_iterator<char>(in)), {});
  if (seed.size() != 32) throw std::runtime_error("the root seed in " + path.string() + " is damaged");
  return cose::KeyPair::from_seed(seed);
}

AuthzKeys::AuthzKeys(cose::KeyPair root, std::int64_t now) : root_(std::move(root)) { rotate(now); }

Bytes AuthzKeys::rotate(std::int64_t now) {
  std::lock_guard lock(mutex_);
  keys_.push_back(AuthzKey{cose::KeyPair::generate(), true, now + 7 * 86400});
  return cose::key_id(keys_.back().pair.public_key);
}

bool AuthzKeys::retire_oldest() {
  std::lock_guard lock(mutex_);
  for (auto& k : keys_) {
    if (k.active) {
      k.active = false;
      return true;
    }
  }
  return false;
}

Bytes AuthzKeys::signed_list(std::int64_t now) {
  std::lock_guard lock(mutex_);
  std::vector<documents::KeyEntry> entries;
  for (const auto& k : keys_) entries.push_back({k.pair.public_key, k.active ? "active" : "retired", k.not_after});
  return cose::sign1(documents::key_list_payload(entries, now, now + 86400), root_,
                     {"vorna-desk/authz-keys/v1", "root", std::nullopt});
}

Bytes AuthzKeys::issue(const SessionAuthzFields& f, std::int64_t now) {
  std::lock_guard lock(mutex_);
  const AuthzKey* signer = nullptr;
  for (const auto& k : keys_) {
    if (k.active) signer = &k;  // the newest active key
  }
  if (!signer) throw std::runtime_error("no active authorization key");
  documents::AuthzPayload p;
  p.authz_id = random_bytes(16);
  p.session_id = f.session_id;
  p.nonce_agent = random_bytes(16);
  p.operator_id = f.operator_id;
  p.operator_pk = f.operator_pk;
  p.display_name = "Técnica do Lab";
  p.display_email = "tecnica@lab.vorna.test";
  p.display_company = "Lab";
  p.tenant = f.tenant;
  p.device_id = f.device_id;
  p.device_kid = f.device_kid;
  p.access_type = f.access_type;
  p.permissions = f.permissions;
  p.offered_methods = {"consent", "device-key"};
  p.min_auth_method = "consent";
  p.iat = now;
  p.exp = now + 120;
  p.renew_by = now + 90;
  p.reservation_id = random_bytes(16);
  p.reservation_exp = now + 300;
  p.operator_request_id = f.operator_request_id;
  const Bytes payload = documents::session_authz_payload(p);
  return cose::sign1(payload, signer->pair, {"vorna-desk/session-authz/v1", "control-plane", f.audience});
}

}  // namespace lab
