// The lab control plane's keys: a root key kept in the state folder (the lab
// build pins its public half), authorization keys it rotates, the root-signed
// key list, and session authorizations signed by a key every client has had
// time to learn. The authorization keys are derived from the root seed by
// the list's generation (random, drawn when the list is made) and their
// index, so the list kept beside it (authz-keys.json) holds no secret and a
// restarted lab signs with the keys its clients already know.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cose.h"
#include "documents.h"

namespace lab {

inline constexpr std::int64_t kKeyLifetimeS = 7 * 86400;
// Clients refresh the list at most every 30 s: a key is used for signing only
// once it has been listed for twice that.
inline constexpr std::int64_t kListedBeforeUseS = 60;
inline constexpr std::int64_t kRotateBeforeEndS = 86400;

// Keys kept at most (a key list holds 1 to 16): retired or ended ones go
// first, oldest first.
inline constexpr std::size_t kMaxAuthzKeys = 16;

struct AuthzKey {
  std::uint64_t index = 0;  // of its derivation from the root seed
  cose::KeyPair pair;
  bool active = true;
  std::int64_t not_after = 0;
  std::int64_t usable_from = 0;
};

// Which key signs a session authorization. `current` is the service's own
// choice; the others exist for tests of a hostile or broken service.
enum class Signer {
  current,   // the newest key that is active, valid now and listed for kListedBeforeUseS
  newest,    // the newest active key, however recently listed
  retired,   // the newest retired key
  expired,   // the newest key whose end has passed
  unlisted,  // a key that was never in the list
};
std::optional<Signer> signer_named(std::string_view name);

// Loads the root seed from `state_dir`, making it first when missing: the
// file is created with mode 0600 before the seed is written, never through an
// existing file or link.
cose::KeyPair load_or_make_root(const std::filesystem::path& state_dir);

// The Ed25519 seed of one key derived from the root's seed: `index` and the
// 8-character `context` (what the key is for) tell keys apart.
Bytes derived_seed(const cose::KeyPair& root, std::uint64_t index, const char (&context)[9]);

struct SessionAuthzFields {
  Bytes session_id = random_bytes(16);
  Bytes operator_id = random_bytes(16);
  Bytes operator_pk = random_bytes(32);
  Bytes tenant = random_bytes(16);
  Bytes device_id = random_bytes(16);
  Bytes device_kid = random_bytes(32);
  Bytes operator_request_id = random_bytes(16);
  std::string access_type = "supervised";
  std::vector<std::string> permissions{"clipboard", "keyboard", "mouse", "view"};
  std::string audience;
};

class AuthzKeys {
 public:
  // Reads the keys kept in `keys_file` (none: memory only), adding one usable
  // at once when none can sign at `now`; every change is written back to it
  // atomically.
  // Throws std::runtime_error when the file is damaged.
  AuthzKeys(cose::KeyPair root, std::int64_t now, std::filesystem::path keys_file = {});

  const Bytes& root_public() const { return root_.public_key; }
  // The key list, signed by the root, valid for a day from its iat: `now`, or
  // later when the keys changed within the second of the last list (within one
  // run, iats never go back and strictly increase when the keys change).
  // Rotates first when the newest active key ends within kRotateBeforeEndS.
  Bytes signed_list(std::int64_t now);
  // Adds a new active key valid for `lifetime_s`, listed at once and signing from
  // kListedBeforeUseS on (at once when `in_use_now`); returns its key id.
  Bytes rotate(std::int64_t now, std::int64_t lifetime_s = kKeyLifetimeS, bool in_use_now = false);
  // Drops every key and adds one new key (the index goes on, so never one used
  // before) signing at once: the list of a lab that was just made.
  void start_over(std::int64_t now);
  // Retires the oldest active key; false when none is left to retire.
  bool retire_oldest();
  // While on, the list is signed by a key of the moment instead of the root: a
  // forgery clients must refuse.
  void forge_list(bool on);
  // Keeps the list as it would be signed at `now`; while replaying, the key
  // list endpoint answers that recorded list instead of a fresh one (a service
  // replaying an older list, which clients must refuse once they hold a newer one).
  void record_list(std::int64_t now);
  // False when turned on with nothing recorded.
  bool replay_list(bool on);
  // A session authorization signed by the key `signer` names (rotating first
  // when due); std::nullopt when there is no such key.
  std::optional<Bytes> issue(const SessionAuthzFields& fields, std::int64_t now, Signer signer = Signer::current);
  std::optional<Bytes> sign(const documents::AuthzPayload& payload, const std::string& audience, std::int64_t now,
                            Signer signer = Signer::current);
  // The payload of a session authorization that one of this service's keys
  // signed for `audience`, or std::nullopt.
  std::optional<Bytes> verify_own(const Bytes& envelope, const std::string& audience);
  // The same, but only for a key that is active and not past its end at `now`,
  // as clients accept them: a retired key is not honoured whatever its end.
  std::optional<Bytes> verify_in_force(const Bytes& envelope, const std::string& audience, std::int64_t now);

 private:
  void rotate_if_due(std::int64_t now);  // mutex held
  Bytes add_key(std::int64_t now, std::int64_t lifetime_s, std::int64_t usable_from);  // mutex held
  cose::KeyPair derive(std::uint64_t index) const;
  void load();  // from keys_file_
  void save() const;  // mutex held
  const AuthzKey* pick(Signer signer, std::int64_t now) const;                          // mutex held
  std::optional<Bytes> verify(const Bytes& envelope, const std::string& audience,
                              const std::function<bool(const AuthzKey&)>& usable);
  std::mutex mutex_;
  cose::KeyPair root_;
  std::filesystem::path keys_file_;
  std::vector<AuthzKey> keys_;  // oldest first
  std::uint64_t next_index_ = 0;
  std::uint64_t generation_ = 0;  // 0 only for a file written before generations
  bool forged_list_ = false;
  std::optional<Bytes> recorded_list_;
  bool replaying_ = false;
  // The last list signed: a changed one gets a later iat.
  struct Listed {
    std::int64_t iat = 0;
    std::vector<documents::KeyEntry> entries;
  } listed_;
};

}  // namespace lab
