// Readers of the two proofs an operator signs for signaling: the signaling-token
// proof (beside a request for a signaling token) and the operator-authentication
// proof (the answer to the signaling challenge). Each verifies the envelope with
// the operator key under its own domain and audience, then reads a payload of
// exactly its labels. Whether the fields match the request, the challenge and
// the clock is the caller's to decide.
#pragma once

#include <cstdint>
#include <string>

#include "cbor.h"

namespace lab::proofs {

struct SignalingTokenProof {
  Bytes session_id;     // 16
  Bytes sub;            // 16, the operator
  std::string audience;
  std::uint64_t iat = 0;
  Bytes tenant_id;      // 16
  Bytes request_nonce;  // 16
};

struct OperatorAuthProof {
  Bytes session_id;    // 16
  Bytes server_nonce;  // 32
  Bytes token_hash;    // 32, SHA-256 of the raw signaling token
  std::string audience;
  std::uint64_t iat = 0;
  Bytes operator_id;  // 16
  std::uint64_t protocol_version = 0;
};

// Both throw cbor::ProtocolError: the envelope's codes (aad, cbor_*, cose_*)
// and payload_schema for the payload.
SignalingTokenProof read_signaling_token_proof(const Bytes& envelope, const Bytes& operator_pk,
                                               const std::string& audience);
OperatorAuthProof read_operator_auth_proof(const Bytes& envelope, const Bytes& operator_pk, const std::string& audience);

}  // namespace lab::proofs
