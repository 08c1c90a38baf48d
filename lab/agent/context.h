// The session context this device signs for one answer: everything comes from
// the authorization in force, the two SDP texts as exchanged, their DTLS
// fingerprints and the two nonces, so the operator can rebuild and
// counter-sign the very same payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "documents.h"
#include "readers.h"

namespace agent {

struct ContextInputs {
  const lab::readers::VerifiedAuthorization& authz;
  lab::Bytes agent_pk;
  lab::Bytes nonce_agent, nonce_operator;  // 16 each
  lab::Bytes dtls_agent, dtls_operator;    // SHA-256 fingerprints of the answer and the offer
  std::vector<std::string> permissions;    // granted: sorted, within permissions_max
  std::string auth_method;
  std::string offer, answer;  // exactly as exchanged
  std::int64_t iat = 0;
};

inline constexpr std::int64_t kContextLifeS = 300;  // exp − iat, the longest a context may last
inline constexpr std::int64_t kProtoVer = 1;        // the protocol version this device speaks

lab::documents::ContextPayload build_context(const ContextInputs& in);

}  // namespace agent
