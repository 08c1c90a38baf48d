// The lab with a stand-in agent that holds a real device key and an operator
// that signs its proofs with its own key, both speaking signaling over real
// WebSocket connections; shared by the tests of sessions, signaling and relay
// credentials.
#pragma once

#include <map>

#include "cose.h"
#include "lab_api_fixture.h"
#include "messages.h"
#include "proofs.h"
#include "signaling_side.h"

namespace lab {

inline constexpr const char* kSupervised = "NQkLIQNIXUT7uVn3LnL2FA";  // Laboratório Supervisionado
inline constexpr const char* kUnattended = "ImBNRCRsuYq_RqZfBx_Pqw";  // Laboratório Autônomo
inline constexpr const char* kOperator =
    "AAECAwQFBgcICQoLDA0ODw";  // tecnica@, administrator of the demo account

// Labels of a signed payload to replace: the one fault a case shows.
using Labels = std::map<std::int64_t, cbor::Value>;
inline Bytes changed(const Bytes& payload, const Labels& changes) {
  if (changes.empty()) return payload;
  cbor::Value value = cbor::decode(payload);
  for (auto& entry : std::get<cbor::Map>(value.v)) {
    std::int64_t label = 0;
    if (entry.key.small_int(label) && changes.count(label)) entry.value = changes.at(label);
  }
  return cbor::encode(value);
}

class RemoteTest : public LabApiTest {
 protected:
  void SetUp() override {
    LabApiTest::SetUp();
    token = access(kAdministrador, kDemoTenant);
  }

  std::string audience() { return signaling.audience(); }
  cose::KeyPair device_key(const std::string& device_id) {
    return cose::KeyPair::from_seed(*base64url_decode(store.seed.device_key_seeds.at(device_id)));
  }

  struct DeviceProof {
    std::optional<cose::KeyPair> key;  // the device's own by default
    Labels changes;                    // 3 device_id, 4 server_nonce, 6 iat
  };

  // The stand-in agent of a lab device, authenticated with a proof made as `how` says.
  Side agent(const std::string& device_id, const DeviceProof& how = {}) {
    Side a{std::make_unique<WsClient>(api_port, "/v1/signaling/devices/" + device_id)};
    a.send({{"type", "hello"}, {"protocol_version", 1}, {"role", "agent"}});
    EXPECT_EQ(a.next()["type"], "hello_ack");
    const Msg challenge = a.next();
    const auto nonce = base64url_decode(challenge.value("server_nonce", "")).value_or(Bytes(32));
    const auto payload = changed(
        proofs::device_auth_payload(*base64url_decode(device_id), nonce, audience(), clock), how.changes);
    const auto proof = cose::sign1(payload, how.key ? *how.key : device_key(device_id),
                                   {"vorna-desk/device-auth/v1", "device", audience()});
    a.send({{"type", "device_auth"}, {"proof", base64url(proof)}});
    return a;
  }

  struct Ask {
    std::string device_id = kSupervised;
    std::vector<std::string> permissions{"clipboard", "keyboard", "mouse", "view"};
    std::string access_mode = "supervised";
    std::string audience;                 // empty: the API's
    std::optional<cose::KeyPair> signer;  // another key than operator_key signs
    std::string request_id = new_id();
    std::string idempotency_key;  // empty: the request id
    // 3 request id, 4 sub, 6 iat, 8 tenant, 9 device_id, 10 access_mode, 11 permissions
    Labels changes;
  };

  // POST /v1/app/sessions with the operator request signed as `r` says.
  Answer request_session() { return request_session(Ask{}); }
  Answer request_session(const Ask& r) {
    const auto id = *base64url_decode(r.request_id);
    cbor::Array perms(r.permissions.begin(), r.permissions.end());
    const auto payload = changed(cbor::encode(cbor::map({{1, 1},
                                                         {2, "operator-key"},
                                                         {3, id},
                                                         {4, *base64url_decode(kOperator)},
                                                         {5, r.audience.empty() ? audience() : r.audience},
                                                         {6, clock.load()},
                                                         {7, "host"},
                                                         {8, *base64url_decode(kDemoTenant)},
                                                         {9, *base64url_decode(r.device_id)},
                                                         {10, r.access_mode},
                                                         {11, perms}})),
                                 r.changes);
    const auto proof =
        cose::sign1(payload, r.signer ? *r.signer : operator_key,
                    {"vorna-desk/operator-key/v1", "operator", r.audience.empty() ? audience() : r.audience});
    const json body = {
        {"operator_request_id", r.request_id},
        {"scope", "host"},
        {"target", {{"device_id", r.device_id}}},
        {"tenant_id", kDemoTenant},
        {"requested_permissions", r.permissions},
        {"access_mode", r.access_mode},
        {"operator_key", {{"public_key", base64url(operator_key.public_key)}, {"proof", base64url(proof)}}}};
    return api("POST", "/v1/app/sessions", body, token,
               {{"Idempotency-Key", r.idempotency_key.empty() ? r.request_id : r.idempotency_key}});
  }

  // POST …/signaling-token with a proof for `proof_session` signed by `signer`, with
  // `changes` (4 sub, 6 iat, 7 tenant, 8 request_nonce).
  Answer signaling_token(const std::string& session_id, std::string proof_session = "",
                         std::optional<cose::KeyPair> signer = std::nullopt, Bytes nonce = random_bytes(16),
                         const Labels& changes = {}) {
    if (proof_session.empty()) proof_session = session_id;
    const auto payload = changed(cbor::encode(cbor::map({{1, 1},
                                                         {2, "f5-signaling-token"},
                                                         {3, *base64url_decode(proof_session)},
                                                         {4, *base64url_decode(kOperator)},
                                                         {5, audience()},
                                                         {6, clock.load()},
                                                         {7, *base64url_decode(kDemoTenant)},
                                                         {8, nonce}})),
                                 changes);
    const auto& key = signer ? *signer : operator_key;
    const auto proof =
        cose::sign1(payload, key, {"vorna-desk/f5-signaling-token/v1", "operator", audience()});
    return api("POST", "/v1/app/sessions/" + session_id + "/signaling-token",
               {{"tenant_id", kDemoTenant},
                {"request_nonce", base64url(nonce)},
                {"operator_key", {{"public_key", base64url(key.public_key)}, {"proof", base64url(proof)}}}},
               token);
  }

  struct Join {
    std::string proof_session;  // empty: the session joined
    std::string audience;       // empty: the API's
    std::optional<cose::KeyPair> signer;
    Labels changes;  // 4 server_nonce, 5 token_hash, 7 iat, 9 operator_id
  };

  // The operator's handshake with `grant`; the side is open unless refused.
  Side join(const std::string& session_id, const json& grant, const Join& how = {}) {
    Side o{std::make_unique<WsClient>(api_port, "/v1/signaling/sessions/" + session_id)};
    o.send({{"type", "hello"}, {"protocol_version", 1}, {"role", "operator"}});
    if (o.next()["type"] != "hello_ack") return o;
    const Msg challenge = o.next();
    if (challenge["type"] != "operator_auth_challenge") return o;
    const auto token_bytes = *base64url_decode(grant["token"].get<std::string>());
    const std::string aud = how.audience.empty() ? audience() : how.audience;
    const auto payload = changed(
        cbor::encode(
            cbor::map({{1, 1},
                       {2, "f5-operator-auth"},
                       {3, *base64url_decode(how.proof_session.empty() ? session_id : how.proof_session)},
                       {4, *base64url_decode(challenge["server_nonce"].get<std::string>())},
                       {5, cose::sha256(token_bytes)},
                       {6, aud},
                       {7, clock.load()},
                       {8, "operator"},
                       {9, *base64url_decode(kOperator)},
                       {10, 1}})),
        how.changes);
    const auto proof = cose::sign1(payload, how.signer ? *how.signer : operator_key,
                                   {"vorna-desk/f5-operator-auth/v1", "operator", aud});
    o.send({{"type", "operator_auth"}, {"token", grant["token"]}, {"proof", base64url(proof)}});
    return o;
  }

  // A session of the supervised lab device with its agent connected and the operator joined.
  struct Running {
    std::string id;
    Side agent;
    Side op;
  };
  Running running(const std::vector<std::string>& permissions = {"clipboard", "keyboard", "mouse", "view"}) {
    Running r{"", agent(kSupervised), {}};
    EXPECT_EQ(r.agent.next()["type"], "device_auth_ok");
    Ask req;
    req.permissions = permissions;
    const auto answer = request_session(req);
    EXPECT_EQ(answer.status, 202) << answer.raw;
    r.id = answer.body.value("session_id", "");
    EXPECT_EQ(r.agent.next()["type"], "session_request");
    r.op = join(r.id, answer.body["signaling"]);
    EXPECT_EQ(r.op.next()["type"], "operator_auth_ok");
    return r;
  }
  // The agent's challenge and consent, accepting `accepted`.
  void consent(Running& r, const std::vector<std::string>& accepted,
               const std::string& decision = "accepted") {
    r.agent.send({{"type", "authorization_challenge"}, {"session_id", r.id}, {"nonce_agent", nonce_agent}});
    r.agent.send({{"type", "consent"},
                  {"session_id", r.id},
                  {"decision", decision},
                  {"accepted_permissions", accepted}});
  }
  // A session of `device` whose agent consented before any operator joined; join it with `grant`.
  struct Consented {
    std::string id;
    Side agent;
    json grant;
  };
  Consented consented_before_join(const std::string& device, const std::vector<std::string>& accepted) {
    Running r{"", agent(device), {}};
    EXPECT_EQ(r.agent.next()["type"], "device_auth_ok");
    const auto late = request_session({.device_id = device});
    r.id = late.body.value("session_id", "");
    EXPECT_EQ(r.agent.next()["type"], "session_request");
    consent(r, accepted);
    return {r.id, std::move(r.agent), late.body["signaling"]};
  }
  // The payload of an `authorization` message, verified with the service's keys.
  cbor::Value authorization(const Msg& m) {
    const auto envelope = base64url_decode(m.value("cose_sign1", ""));
    const auto payload = envelope ? keys.verify_own(*envelope, audience()) : std::nullopt;
    return payload ? cbor::decode(*payload) : cbor::Value();
  }
  std::string history_state(const std::string& id) {
    std::lock_guard lock(store.mutex);
    for (const auto& s : store.sessions) {
      if (s.id == id) return s.estado + (s.encerrada_em ? " ended" : " running");
    }
    return "none";
  }

  cose::KeyPair operator_key = cose::KeyPair::generate();
  std::string token;
  std::string nonce_agent = new_id();
};

}  // namespace lab
