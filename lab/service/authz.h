// The lab control plane's keys: a root key kept in the state folder (the lab
// build pins its public half), authorization keys it rotates, the root-signed
// key list, and session authorizations signed by the newest active key.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cose.h"

namespace lab {

struct AuthzKey {
  cose::KeyPair pair;
  bool active = true;
  std::int64_t not_after = 0;
};

// Loads the root seed from `state_dir`, making it first when missing (mode 0600).
cose::KeyPair load_or_make_root(const std::filesystem::path& state_dir);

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
  AuthzKeys(cose::KeyPair root, std::int64_t now);

  const Bytes& root_public() const { return root_.public_key; }
  // The key list, signed by the root, valid for a day from `now`.
  Bytes signed_list(std::int64_t now);
  // Adds a new active key; returns its key id.
  Bytes rotate(std::int64_t now);
  // Retires the oldest active key; false when none is left to retire.
  bool retire_oldest();
  Bytes issue(const SessionAuthzFields& fields, std::int64_t now);

 private:
  std::mutex mutex_;
  cose::KeyPair root_;
  std::vector<AuthzKey> keys_;
};

}  // namespace lab
