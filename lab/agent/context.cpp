/*
 * Fills the context payload from the verified authorization and the values of this exchange,
 * without checking any of them. Identity, policy and offered methods come from the authorization
 * alone.
 */
#include "context.h"

namespace agent {

lab::documents::ContextPayload build_context(const ContextInputs& in) {
  const auto& a = in.authz.fields;
  lab::documents::ContextPayload c;
  c.proto_ver = kProtoVer;
  c.iat = in.iat;
  c.exp = in.iat + kContextLifeS;
  c.session_id = a.session_id;
  c.nonce_agent = in.nonce_agent;
  c.nonce_operator = in.nonce_operator;
  c.agent_pk = in.agent_pk;
  c.operator_pk = a.operator_pk;
  c.dtls_agent = in.dtls_agent;
  c.dtls_operator = in.dtls_operator;
  c.permissions = in.permissions;
  c.offered_methods = a.offered_methods;
  c.auth_method = in.auth_method;
  c.authorization_ref = in.authz.ref;
  // Computed from fields of c, so those must be assigned before this point.
  c.transcript_hash =
      lab::documents::transcript_hash(c.authorization_ref, c.offered_methods, c.auth_method, c.proto_ver,
                                      c.nonce_operator, c.nonce_agent, in.offer, in.answer);
  c.tenant_id = a.tenant;
  c.device_id = a.device_id;
  c.operator_id = a.operator_id;
  // Any other access type, an unknown one included, counts as attended.
  c.unattended = a.access_type == "unattended";
  c.policy_ver = a.policy_ver;
  return c;
}

}  // namespace agent
