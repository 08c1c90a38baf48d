/*
 * Lays the fields of each struct out as a CBOR map with integer labels and returns the encoded
 * bytes. Nothing is signed, checked or read from a clock here, so equal input gives equal bytes
 * and a label changed here changes what every reader must expect. transcript_hash differs in form:
 * it digests a positional array, and ContextPayload has a field for such a digest, so it has to be
 * computed before the context is encoded.
 */
#include "documents.h"

#include "cose.h"

namespace lab::documents {

using cbor::Value;

namespace {
// Each string becomes one text item in the given order; an empty list becomes an empty array, so
// its label is still written.
cbor::Array texts(const std::vector<std::string>& list) { return cbor::Array(list.begin(), list.end()); }
}  // namespace

Bytes key_list_payload(const std::vector<KeyEntry>& keys, std::int64_t iat, std::int64_t not_after) {
  cbor::Array entries;
  for (const auto& k : keys) {
    // The key id is derived from the key here, so the two cannot disagree. Label 5 is this key's
    // own expiry, apart from the expiry of the whole list below.
    entries.push_back(cbor::map({{1, cose::key_id(k.public_key)}, {2, k.public_key}, {3, "session-authz"}, {4, k.status}, {5, k.not_after}}));
  }
  return cbor::encode(cbor::map({{1, 1}, {2, iat}, {3, not_after}, {4, std::move(entries)}}));
}

Bytes session_authz_payload(const AuthzPayload& p) {
  cbor::Map m = cbor::map({
      {1, 1},
      {2, "session-authz"},
      {3, p.authz_id},
      {4, p.session_id},
      {5, "host"},
      {6, p.access_type},
      {7, p.iat},
      {8, p.exp},
      {9, p.nonce_agent},
      {10, cbor::map({{1, p.operator_id}, {2, p.operator_pk},
                      {3, cbor::map({{1, p.display_name}, {2, p.display_email}, {3, p.display_company}})}})},
      {11, p.tenant},
      {12, cbor::map({{1, p.device_id}, {2, p.device_kid}, {3, p.device_epoch}})},
      {13, texts(p.permissions)},
      {14, texts(p.offered_methods)},
      {15, p.min_auth_method},
      {16, p.proto_ver_min},
      {17, p.policy_ver},
      {18, p.operator_authz_epoch},
      {19, cbor::map({{1, p.reservation_id}, {2, p.reservation_exp}})},
      {22, p.renew_by},
      {23, p.operator_request_id},
      {24, p.tenant_epoch},
  });
  // Index 19 is where label 22 stands, so 21 lands between 19 and 22 and the labels stay
  // ascending. Adding or removing an entry before it means changing this offset. Without a
  // previous id the label is absent, not null.
  if (p.prev_authz_id) m.insert(m.begin() + 19, cbor::Entry{21, *p.prev_authz_id});  // labels 1 to 19 come first
  return cbor::encode(m);
}

Bytes session_context_payload(const ContextPayload& c) {
  return cbor::encode(cbor::map({
      {1, 1},
      {2, c.proto_ver},
      {3, "host"},
      {4, c.session_id},
      {5, c.iat},
      {6, c.exp},
      {7, c.nonce_agent},
      {8, c.nonce_operator},
      {9, c.agent_pk},
      {10, c.operator_pk},
      {11, cbor::map({{1, "controlled"}, {2, "controller"}})},
      {12, cbor::Array{"sha-256", c.dtls_agent}},
      {13, cbor::Array{"sha-256", c.dtls_operator}},
      {14, texts(c.permissions)},
      {15, c.auth_method},
      {16, texts(c.offered_methods)},
      {17, c.authorization_ref},
      {18, c.transcript_hash},
      {30, c.tenant_id},
      {31, c.device_id},
      {32, c.operator_id},
      {33, c.unattended},
      {34, c.policy_ver},
  }));
}

Bytes transcript_hash(const Bytes& authorization_ref, const std::vector<std::string>& offered_methods,
                      const std::string& auth_method, std::int64_t proto_ver, const Bytes& nonce_operator,
                      const Bytes& nonce_agent, const std::string& offer_sdp, const std::string& answer_sdp) {
  // Position alone tells the items apart, so their order is part of the format. CBOR prefixes each
  // text with its length, so moving a character from the offer to the answer changes the hash.
  return cose::sha256(cbor::encode(cbor::Array{"vorna-desk/transcript/v1", authorization_ref, texts(offered_methods),
                                               auth_method, proto_ver, nonce_operator, nonce_agent, offer_sdp,
                                               answer_sdp}));
}

}  // namespace lab::documents
