#include "authz.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "atomic_file.h"
#include "documents.h"

namespace lab {

using cbor::Value;

namespace {

void write_new_secret(const std::filesystem::path& path, const Bytes& secret) {
  // O_EXCL: never through an existing file or a planted link; the mode is set
  // at creation, so the secret is never readable by others, not even briefly.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return;  // made meanwhile, or something else is there: reading decides
    throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  const bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) throw std::runtime_error("cannot write " + path.string());
}

std::uint64_t draw_generation() {
  std::uint64_t generation = 0;
  while (generation == 0) randombytes_buf(&generation, sizeof generation);
  return generation;
}

// Written as 16 hex digits: a JSON number above 2^53 does not survive every
// reader, and another generation would mean other keys.
std::string generation_text(std::uint64_t generation) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generation));
  return text;
}

std::uint64_t generation_from_text(const nlohmann::json& kept) {
  const std::string text = kept.is_string() ? kept.get<std::string>() : "";
  const bool hex = text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  const std::uint64_t generation = hex ? std::stoull(text, nullptr, 16) : 0;
  if (generation == 0) throw std::runtime_error("the generation is not 16 hex digits other than 0");
  return generation;
}

}  // namespace

std::optional<Signer> signer_named(std::string_view name) {
  if (name == "current") return Signer::current;
  if (name == "newest") return Signer::newest;
  if (name == "retired") return Signer::retired;
  if (name == "expired") return Signer::expired;
  if (name == "unlisted") return Signer::unlisted;
  return std::nullopt;
}

cose::KeyPair load_or_make_root(const std::filesystem::path& state_dir) {
  std::filesystem::create_directories(state_dir);
  const auto path = state_dir / "authz-root.seed";
  if (!std::filesystem::exists(std::filesystem::symlink_status(path))) write_new_secret(path, random_bytes(32));
  std::ifstream in(path, std::ios::binary);
  Bytes seed((std::istreambuf_iterator<char>(in)), {});
  if (seed.size() != 32) throw std::runtime_error("the root seed in " + path.string() + " is damaged");
  return cose::KeyPair::from_seed(seed);
}

Bytes derived_seed(const cose::KeyPair& root, std::uint64_t index, const char (&context)[9]) {
  static_assert(crypto_kdf_KEYBYTES == 32 && crypto_sign_SEEDBYTES == 32);
  // libsodium's secret key is the seed followed by the public key.
  Bytes seed(crypto_sign_SEEDBYTES);
  crypto_kdf_derive_from_key(seed.data(), seed.size(), index, context, root.secret_key.data());
  return seed;
}

// A lab's first key is usable at once: no list of it existed before, so no
// client can hold one that lacks it.
AuthzKeys::AuthzKeys(cose::KeyPair root, std::int64_t now, std::filesystem::path keys_file)
    : root_(std::move(root)), keys_file_(std::move(keys_file)) {
  if (!keys_file_.empty() && std::filesystem::exists(keys_file_)) {
    load();
  } else {
    // A new list draws a generation of its own: a lost or removed file never
    // brings back the keys an earlier one listed.
    generation_ = draw_generation();
  }
  // A restarted lab whose keys have all ended or been retired takes one at
  // once too: a client that does not know it refreshes its list when it meets it.
  if (!pick(Signer::current, now)) add_key(now, kKeyLifetimeS, now);
}

cose::KeyPair AuthzKeys::derive(std::uint64_t index) const {
  // A file written before generations existed keeps the keys it names.
  if (generation_ == 0) return cose::KeyPair::from_seed(derived_seed(root_, index, "vdauthzk"));
  const auto generation_root = cose::KeyPair::from_seed(derived_seed(root_, generation_, "vdauthzg"));
  return cose::KeyPair::from_seed(derived_seed(generation_root, index, "vdauthzk"));
}

Bytes AuthzKeys::add_key(std::int64_t now, std::int64_t lifetime_s, std::int64_t usable_from) {
  const auto kept_keys = keys_;
  const auto kept_next = next_index_;
  // Authorizations it signed are still in use: it stays listed.
  const AuthzKey* signing_now = pick(Signer::current, now);
  const std::optional<std::uint64_t> signing =
      signing_now ? std::optional<std::uint64_t>(signing_now->index) : std::nullopt;
  const std::uint64_t index = next_index_++;
  keys_.push_back(AuthzKey{index, derive(index), true, now + lifetime_s, usable_from});
  const Bytes added = cose::key_id(keys_.back().pair.public_key);
  // The list holds 16 keys at most: the oldest that no longer signs goes
  // first, else the oldest, but never the new key nor the one signing until now.
  if (keys_.size() > kMaxAuthzKeys) {
    const auto spared = [&](const AuthzKey& k) { return k.index == index || k.index == signing; };
    auto gone = std::find_if(keys_.begin(), keys_.end(), [&](const AuthzKey& k) {
      return !spared(k) && (!k.active || k.not_after <= now);
    });
    if (gone == keys_.end()) gone = std::find_if(keys_.begin(), keys_.end(), [&](const AuthzKey& k) { return !spared(k); });
    keys_.erase(gone);
  }
  try {
    save();
  } catch (...) {
    // A key the file does not name would be lost at the next start.
    keys_ = kept_keys;
    next_index_ = kept_next;
    throw;
  }
  return added;
}

void AuthzKeys::load() {
  std::ifstream in(keys_file_);
  const auto kept = nlohmann::json::parse(in, nullptr, false);
  if (!kept.is_object() || !kept.contains("next") || !kept.contains("keys") || !kept["keys"].is_array())
    throw std::runtime_error(keys_file_.string() + " is damaged: remove it to start with new keys");
  try {
    // Only whole numbers from 0 up: the JSON reader would turn -1 into the
    // largest index and wrap the next one round to a key used before.
    const auto whole = [](const nlohmann::json& n, const char* what) {
      if (!n.is_number_unsigned()) throw std::runtime_error(std::string(what) + " is not a whole number from 0 up");
      return n.get<std::uint64_t>();
    };
    next_index_ = whole(kept.at("next"), "next");
    if (next_index_ == UINT64_MAX) throw std::runtime_error("no index left");
    if (kept.contains("generation")) generation_ = generation_from_text(kept.at("generation"));
    if (kept.at("keys").size() > kMaxAuthzKeys) throw std::runtime_error("more than 16 keys");
    for (const auto& k : kept.at("keys")) {
      const auto index = whole(k.at("index"), "an index");
      if (index >= next_index_) throw std::runtime_error("a key beyond the next index");
      if (!keys_.empty() && index <= keys_.back().index) throw std::runtime_error("keys out of order or repeated");
      keys_.push_back(AuthzKey{index, derive(index), k.at("active").get<bool>(), k.at("not_after").get<std::int64_t>(),
                               k.at("usable_from").get<std::int64_t>()});
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(keys_file_.string() + " is damaged (" + e.what() + "): remove it to start with new keys");
  }
}

void AuthzKeys::save() const {
  if (keys_file_.empty()) return;
  nlohmann::json out = {{"next", next_index_}, {"keys", nlohmann::json::array()}};
  if (generation_ != 0) out["generation"] = generation_text(generation_);
  for (const auto& k : keys_) {
    out["keys"].push_back({{"index", k.index}, {"active", k.active}, {"not_after", k.not_after},
                           {"usable_from", k.usable_from}});
  }
  write_atomically(keys_file_, out.dump(1));
}

Bytes AuthzKeys::rotate(std::int64_t now, std::int64_t lifetime_s, bool in_use_now) {
  std::lock_guard lock(mutex_);
  return add_key(now, lifetime_s, in_use_now ? now : now + kListedBeforeUseS);
}

void AuthzKeys::rotate_if_due(std::int64_t now) {
  std::int64_t newest_end = 0;
  for (const auto& k : keys_) {
    if (k.active) newest_end = std::max(newest_end, k.not_after);
  }
  if (newest_end - now <= kRotateBeforeEndS) add_key(now, kKeyLifetimeS, now + kListedBeforeUseS);
}

void AuthzKeys::start_over(std::int64_t now) {
  std::lock_guard lock(mutex_);
  const auto kept_keys = keys_;
  const auto kept_generation = generation_;
  keys_.clear();
  generation_ = draw_generation();
  try {
    add_key(now, kKeyLifetimeS, now);
  } catch (...) {
    keys_ = kept_keys;
    generation_ = kept_generation;
    throw;
  }
}

bool AuthzKeys::retire_oldest() {
  std::lock_guard lock(mutex_);
  for (auto& k : keys_) {
    if (k.active) {
      k.active = false;
      try {
        save();
      } catch (...) {
        k.active = true;  // as the file still has it
        throw;
      }
      return true;
    }
  }
  return false;
}

void AuthzKeys::forge_list(bool on) {
  std::lock_guard lock(mutex_);
  forged_list_ = on;
}

void AuthzKeys::record_list(std::int64_t now) {
  auto list = signed_list(now);
  std::lock_guard lock(mutex_);
  recorded_list_ = std::move(list);
}

bool AuthzKeys::replay_list(bool on) {
  std::lock_guard lock(mutex_);
  if (on && !recorded_list_) return false;
  replaying_ = on;
  return true;
}

Bytes AuthzKeys::signed_list(std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (replaying_) return *recorded_list_;
  rotate_if_due(now);
  std::vector<documents::KeyEntry> entries;
  for (const auto& k : keys_) entries.push_back({k.pair.public_key, k.active ? "active" : "retired", k.not_after});
  // Clients refuse a list older than one they installed, or as old with other
  // keys: within one run of the lab, a changed list is issued strictly later
  // than the one before, even within the same second, and no list goes back.
  std::int64_t iat = std::max(now, listed_.iat);
  if (entries != listed_.entries && iat == listed_.iat) iat += 1;
  listed_ = {iat, entries};
  return cose::sign1(documents::key_list_payload(entries, iat, iat + 86400),
                     forged_list_ ? cose::KeyPair::generate() : root_,
                     {"vorna-desk/authz-keys/v1", "root", std::nullopt});
}

const AuthzKey* AuthzKeys::pick(Signer signer, std::int64_t now) const {
  for (auto k = keys_.rbegin(); k != keys_.rend(); ++k) {  // newest first
    const bool valid = k->not_after > now;
    switch (signer) {
      case Signer::current:
        if (k->active && valid && k->usable_from <= now) return &*k;
        break;
      case Signer::newest:
        if (k->active) return &*k;
        break;
      case Signer::retired:
        if (!k->active) return &*k;
        break;
      case Signer::expired:
        if (!valid) return &*k;
        break;
      case Signer::unlisted:
        return nullptr;
    }
  }
  return nullptr;
}

std::optional<Bytes> AuthzKeys::issue(const SessionAuthzFields& f, std::int64_t now, Signer signer) {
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
  return sign(p, f.audience, now, signer);
}

std::optional<Bytes> AuthzKeys::sign(const documents::AuthzPayload& p, const std::string& audience, std::int64_t now,
                                     Signer signer) {
  std::lock_guard lock(mutex_);
  rotate_if_due(now);
  const AuthzKey unlisted{0, cose::KeyPair::generate(), true, now + kKeyLifetimeS, now};
  const AuthzKey* key = signer == Signer::unlisted ? &unlisted : pick(signer, now);
  if (!key) return std::nullopt;
  return cose::sign1(documents::session_authz_payload(p), key->pair,
                     {"vorna-desk/session-authz/v1", "control-plane", audience});
}

std::optional<Bytes> AuthzKeys::verify_own(const Bytes& envelope, const std::string& audience) {
  return verify(envelope, audience, [](const AuthzKey&) { return true; });
}

std::optional<Bytes> AuthzKeys::verify_in_force(const Bytes& envelope, const std::string& audience,
                                                std::int64_t now) {
  return verify(envelope, audience, [now](const AuthzKey& k) { return k.active && k.not_after > now; });
}

std::optional<Bytes> AuthzKeys::verify(const Bytes& envelope, const std::string& audience,
                                       const std::function<bool(const AuthzKey&)>& usable) {
  std::lock_guard lock(mutex_);
  try {
    const Bytes kid = cose::parse1(envelope).kid;
    for (const auto& k : keys_) {
      if (usable(k) && cose::key_id(k.pair.public_key) == kid) {
        return cose::verify1(envelope, k.pair.public_key, {"vorna-desk/session-authz/v1", "control-plane", audience});
      }
    }
  } catch (const cbor::ProtocolError&) {
  }
  return std::nullopt;
}

}  // namespace lab
