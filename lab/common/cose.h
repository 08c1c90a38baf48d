// COSE_Sign1 with Ed25519 (libsodium) under the signing domains of the protocol.
#pragma once

#include <optional>
#include <string>

#include "cbor.h"

namespace lab::cose {

struct KeyPair {
  Bytes public_key;  // 32
  Bytes secret_key;  // libsodium's 64-byte form (seed and public key)
  static KeyPair from_seed(const Bytes& seed);
  static KeyPair generate();
};

struct Context {
  std::string domain;
  std::string role;
  std::optional<std::string> audience;
};

Bytes sha256(const Bytes& data);
Bytes key_id(const Bytes& public_key);
Bytes external_aad(const Context& ctx);  // throws ProtocolError "aad"
Bytes protected_header(const Bytes& kid);
Bytes sig_structure(const Bytes& protected_bytes, const Bytes& aad, const Bytes& payload);
Bytes sign1(const Bytes& payload, const KeyPair& key, const Context& ctx);

struct Parsed {
  Bytes protected_bytes;
  Bytes kid;
  Bytes payload;
  Bytes signature;
};
Parsed parse1(const Bytes& envelope);
// The payload when the envelope verifies under `public_key` for `ctx`.
Bytes verify1(const Bytes& envelope, const Bytes& public_key, const Context& ctx);

// Ed25519 verification: libsodium refuses non-canonical encodings, small-order
// points and S ≥ L, and checks the cofactorless equation.
bool verify_ed25519(const Bytes& signature, const Bytes& message, const Bytes& public_key);

}  // namespace lab::cose
