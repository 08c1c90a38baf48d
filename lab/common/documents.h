// Payloads of the signed documents the lab writes: the key list, session
// authorizations and the agent's session context, as pure functions of their
// fields (the shared vectors pin their bytes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cbor.h"

namespace lab::documents {

struct KeyEntry {
  Bytes public_key;
  std::string status = "active";
  std::int64_t not_after = 0;
  bool operator==(const KeyEntry&) const = default;
};

Bytes key_list_payload(const std::vector<KeyEntry>& keys, std::int64_t iat, std::int64_t not_after);

struct AuthzPayload {
  Bytes authz_id, session_id, nonce_agent, operator_id, operator_pk, tenant, device_id, device_kid;
  Bytes reservation_id, operator_request_id;
  std::string access_type = "supervised";
  std::string display_name, display_email, display_company;
  std::vector<std::string> permissions, offered_methods;
  std::string min_auth_method;
  std::int64_t iat = 0, exp = 0, renew_by = 0, reservation_exp = 0;
  std::int64_t device_epoch = 1, proto_ver_min = 1, policy_ver = 1, operator_authz_epoch = 1, tenant_epoch = 1;
  std::optional<Bytes> prev_authz_id;  // on a renewal
};

Bytes session_authz_payload(const AuthzPayload& p);

struct ContextPayload {
  std::int64_t proto_ver = 1, iat = 0, exp = 0, policy_ver = 1;
  Bytes session_id, nonce_agent, nonce_operator, agent_pk, operator_pk;
  Bytes dtls_agent, dtls_operator;  // sha-256 fingerprints
  std::vector<std::string> permissions, offered_methods;
  std::string auth_method;
  Bytes authorization_ref, transcript_hash;
  Bytes tenant_id, device_id, operator_id;
  bool unattended = false;
};

Bytes session_context_payload(const ContextPayload& c);

Bytes transcript_hash(const Bytes& authorization_ref, const std::vector<std::string>& offered_methods,
                      const std::string& auth_method, std::int64_t proto_ver, const Bytes& nonce_operator,
                      const Bytes& nonce_agent, const std::string& offer_sdp, const std::string& answer_sdp);

}  // namespace lab::documents
