// Readers of the two proofs an operator signs for signaling: the signaling-token
// proof (beside a request for a signaling token) and the operator-authentication
// proof (the answer to the signaling challenge). Each verifies the envelope with
// the operator key under its own domain and audience, then reads a payload of
// exactly its labels. Whether the fields match the request, the challenge and
// the clock is the caller's to decide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The agent's answer to the service's challenge on its signaling connection,
// signed with the device key under the device-authentication domain.
struct DeviceAuthProof {
  Bytes device_id;     // 16
  Bytes server_nonce;  // 32
  std::string audience;
  std::uint64_t iat = 0;
};

// The operator request beside a session request.
struct OperatorRequest {
  Bytes operator_request_id;  // 16
  Bytes sub;                  // 16
  std::string audience;
  std::uint64_t iat = 0;
  std::string scope;
  Bytes tenant_id;  // 16
  Bytes device_id;  // 16: the host target
  std::string access_mode;
  std::vector<std::string> requested_permissions;
};

// All throw cbor::ProtocolError: the envelope's codes (aad, cbor_*, cose_*)
// and payload_schema for the payload.
SignalingTokenProof read_signaling_token_proof(const Bytes& envelope, const Bytes& operator_pk,
                                               const std::string& audience);
OperatorAuthProof read_operator_auth_proof(const Bytes& envelope, const Bytes& operator_pk, const std::string& audience);
DeviceAuthProof read_device_auth_proof(const Bytes& envelope, const Bytes& device_pk, const std::string& audience);
// A host request only: the target is a device id and access_mode is present.
OperatorRequest read_operator_request(const Bytes& envelope, const Bytes& operator_pk, const std::string& audience);

// The payload the agent signs for read_device_auth_proof.
Bytes device_auth_payload(const Bytes& device_id, const Bytes& server_nonce, const std::string& audience,
                          std::uint64_t iat);

}  // namespace lab::proofs
