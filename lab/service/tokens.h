// Access tokens: compact JWS (RFC 7515) signed with the lab's Ed25519 key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "encoding.h"

namespace lab {

class TokenSigner {
 public:
  TokenSigner();  // a fresh key: its tokens do not outlive it
  // The key of this Ed25519 seed: a lab that derives it from its root keeps
  // its access tokens valid across a restart.
  explicit TokenSigner(const Bytes& seed);
  std::string sign(const nlohmann::json& claims) const;
  // The claims of a token this signer made whose integer `exp` is still ahead
  // of `now`; std::nullopt for anything else.
  std::optional<nlohmann::json> verify(const std::string& token, std::int64_t now) const;

 private:
  unsigned char public_key_[32];
  unsigned char secret_key_[64];
};

}  // namespace lab
