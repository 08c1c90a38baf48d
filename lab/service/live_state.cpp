/*
 * Converts a LiveSession to a JSON object and back. Byte strings are written as base64url and read
 * through bytes_of, which checks them; the other fields pass as plain JSON values. Both functions
 * must name the same keys, since reading requires each key that writing emits. A round trip can
 * shorten authz_ids, because only its tail is written.
 */
#include "live_state.h"

#include <stdexcept>

namespace lab {
namespace {

using json = nlohmann::json;

// `size` 0: any length.
Bytes bytes_of(const json& text, std::size_t size) {
  const auto bytes = base64url_decode(text.get<std::string>());
  // Text that does not decode and a value of the wrong length are refused alike, so a damaged key
  // or id never reaches a session.
  if (!bytes || (size && bytes->size() != size)) throw std::runtime_error("a kept session has a malformed value");
  return *bytes;
}

}  // namespace

json live_session_state(const LiveSession& s) {
  // With 70 ids the first 6 are skipped and the last 64 written. The size test is needed because
  // stepping back 64 from the end of a shorter list would leave the vector.
  const auto first_kept = s.authz_ids.size() > kKeptAuthzIds ? s.authz_ids.end() - kKeptAuthzIds : s.authz_ids.begin();
  // An absent agent nonce is written as null rather than left out, because the reader looks up the
  // key without a default.
  json out = {{"id", s.id},
              {"tenant_id", s.tenant_id},
              {"device_id", s.device_id},
              {"user_id", s.user_id},
              {"member_id", s.member_id},
              {"operator_pk", base64url(s.operator_pk)},
              {"operator_request_id", base64url(s.operator_request_id)},
              {"reservation_id", base64url(s.reservation_id)},
              {"access_mode", s.access_mode},
              {"requested", s.requested},
              {"granted", s.granted},
              {"state", s.state},
              {"nonce_agent", s.nonce_agent ? json(base64url(*s.nonce_agent)) : json(nullptr)},
              {"device_epoch", s.device_epoch},
              {"tenant_epoch", s.tenant_epoch},
              {"operator_authz_epoch", s.operator_authz_epoch},
              {"authz_ids", std::vector<std::string>(first_kept, s.authz_ids.end())},
              {"last_authorization", s.last_authorization},
              {"last_chained", s.last_chained},
              {"op_authz_id", s.op_authz_id},
              {"consent", s.consent},
              {"request_nonces", s.request_nonces}};
  return out;
}

// Lookups use at(), which throws on a missing key, so an incomplete entry is rejected whole
// instead of being filled with defaults. A field newly required here makes entries saved without
// it fail to load.
std::unique_ptr<LiveSession> live_session_from(const json& kept) {
  auto s = std::make_unique<LiveSession>();
  s->id = kept.at("id");
  s->tenant_id = kept.at("tenant_id");
  s->device_id = kept.at("device_id");
  s->user_id = kept.at("user_id");
  s->member_id = kept.at("member_id");
  s->operator_pk = bytes_of(kept.at("operator_pk"), 32);
  s->operator_request_id = bytes_of(kept.at("operator_request_id"), 16);
  s->reservation_id = bytes_of(kept.at("reservation_id"), 16);
  s->access_mode = kept.at("access_mode");
  s->requested = kept.at("requested").get<std::vector<std::string>>();
  s->granted = kept.at("granted").get<std::vector<std::string>>();
  s->state = kept.at("state");
  // Null leaves the optional unset. The size 0 accepts a nonce of any length, unlike the fixed
  // sizes above.
  if (!kept.at("nonce_agent").is_null()) s->nonce_agent = bytes_of(kept.at("nonce_agent"), 0);
  s->device_epoch = kept.at("device_epoch");
  s->tenant_epoch = kept.at("tenant_epoch");
  s->operator_authz_epoch = kept.at("operator_authz_epoch");
  s->authz_ids = kept.at("authz_ids").get<std::vector<std::string>>();
  s->last_authorization = kept.at("last_authorization");
  s->last_chained = kept.at("last_chained");
  s->op_authz_id = kept.at("op_authz_id");
  s->consent = kept.at("consent");
  s->request_nonces = kept.at("request_nonces").get<std::map<std::string, std::int64_t>>();
  return s;
}

}  // namespace lab
