// Readers of the documents the device agent receives from the control plane:
// the root-signed authorization-key list and the session authorization signed
// by one of its keys. Each verifies the envelope first, then reads the payload
// strictly; failures are cbor::ProtocolError with the protocol's codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "documents.h"

namespace lab::readers {

struct ListedKey {
  Bytes kid;           // 32, SHA-256 of the public key
  Bytes public_key;    // 32
  std::string status;  // active or retired
  std::int64_t not_after = 0;
};

struct KeyList {
  std::int64_t iat = 0;
  std::int64_t not_after = 0;
  std::vector<ListedKey> keys;
};

// The list when `envelope` verifies under the root key (domain of the key
// list, role root, no audience) and its payload has exactly its form.
KeyList read_key_list(const Bytes& envelope, const Bytes& root_public_key);

// The key that may verify a session authorization with `kid` at `now`: the
// list is still valid and the first entry with that id is active and unexpired.
const ListedKey* find_key(const KeyList& list, const Bytes& kid, std::int64_t now);

// A host session authorization's fields, read label by label.
documents::AuthzPayload decode_session_authz(const Bytes& payload);

struct VerifiedAuthorization {
  documents::AuthzPayload fields;
  Bytes ref;  // SHA-256 of the envelope as received
  Bytes kid;
};

// Looks the signer up in `list` (cose_kid "kid desconhecido ou não ativo"),
// verifies the envelope for `audience` and decodes it.
VerifiedAuthorization verify_session_authz(const Bytes& envelope, const KeyList& list,
                                           const std::string& audience, std::int64_t now);

}  // namespace lab::readers
