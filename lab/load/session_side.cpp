/*
 * Plays the two ends of a session against the lab: an agent that signs with its device key and an
 * operator that signs with one key for its whole life. HTTP calls obtain tokens, sessions and
 * grants; WebSocket connections then follow hello, hello_ack, challenge and signed proof. Each
 * proof is a CBOR payload signed with COSE, carrying the lab's audience and the current time. An
 * Operator must sign in before its other requests, since they send the access token stored there,
 * and its last session request is kept so that it can be repeated exactly.
 */
#include "session_side.h"

#include "cbor.h"
#include "messages.h"
#include "proofs.h"
#include "tls_conn.h"

namespace lab::load {
namespace {

using json = nlohmann::json;

// Text that is not base64url becomes empty bytes and does not throw, so a mistyped id shows up
// only later, in what is signed with it.
Bytes id_bytes(const std::string& id) { return base64url_decode(id).value_or(Bytes{}); }

// An unreadable body gives a discarded value in place of an exception, so callers test the status
// or contains() before they take a field.
json parsed(const HttpAnswer& a) { return json::parse(a.body, nullptr, false); }

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns with the proof sent but its verdict unread: the caller must take the next message and
// see that it is device_auth_ok.
Side agent(const Lab& lab, const std::string& device_id, const std::string& key_seed) {
  Side a{std::make_unique<WsClient>(lab.port, "/v1/signaling/devices/" + device_id, true), {}, kPatience};
  a.send({{"type", "hello"}, {"protocol_version", 1}, {"role", "agent"}});
  if (a.next()["type"] != "hello_ack") throw std::runtime_error("the agent's hello was not answered");
  const Msg challenge = a.next();
  const auto nonce = base64url_decode(challenge.value("server_nonce", "")).value_or(Bytes(32));
  // The nonce comes from this connection's challenge, so the proof has to be built after the
  // challenge is read and cannot be prepared earlier.
  const auto payload = proofs::device_auth_payload(id_bytes(device_id), nonce, lab.audience(),
                                                   static_cast<std::uint64_t>(unix_now()));
  const auto proof = cose::sign1(payload, cose::KeyPair::from_seed(id_bytes(key_seed)),
                                 {"vorna-desk/device-auth/v1", "device", lab.audience()});
  a.send({{"type", "device_auth"}, {"proof", base64url(proof)}});
  return a;
}

// Signs in with two requests: the login gives a refresh token, which is then exchanged for an
// access token bound to the chosen tenant. Failure comes back as text, and an empty string means
// success; the stored token is replaced only when both steps worked.
std::string Operator::sign_in(const Lab& lab, const std::string& email, const std::string& password) {
  const auto login = https(lab.port, "POST", "/v1/auth/login", json{{"email", email}, {"password", password}}.dump());
  const auto tokens = parsed(login);
  if (login.status != 200 || !tokens.contains("refresh_token"))
    return "sign-in answered " + std::to_string(login.status) + " " + tokens.value("code", "");
  const auto chosen = https(lab.port, "POST", "/v1/auth/tokens/renewals", json{{"tenant_id", tenant_}}.dump(),
                            {{"Authorization", "Bearer " + tokens["refresh_token"].get<std::string>()}});
  const auto renewed = parsed(chosen);
  if (chosen.status != 200 || !renewed.contains("access_token"))
    return "choosing the account answered " + std::to_string(chosen.status) + " " + renewed.value("code", "");
  access_token_ = renewed["access_token"];
  return "";
}

std::pair<int, json> Operator::request_session(const Lab& lab, const std::string& device_id,
                                               const std::string& request_id) {
  const std::vector<std::string> permissions{"clipboard", "keyboard", "mouse", "view"};
  // The same facts are stated twice, here in signed form and below as JSON, and must agree. Ids
  // are raw bytes here and base64url text there: a 22-character id becomes 16 bytes.
  const auto payload = cbor::encode(cbor::map({{1, 1},
                                               {2, "operator-key"},
                                               {3, id_bytes(request_id)},
                                               {4, id_bytes(id_)},
                                               {5, lab.audience()},
                                               {6, unix_now()},
                                               {7, "host"},
                                               {8, id_bytes(tenant_)},
                                               {9, id_bytes(device_id)},
                                               {10, "supervised"},
                                               {11, cbor::Array(permissions.begin(), permissions.end())}}));
  const auto proof = cose::sign1(payload, key_, {"vorna-desk/operator-key/v1", "operator", lab.audience()});
  const json body = {
      {"operator_request_id", request_id},
      {"scope", "host"},
      {"target", {{"device_id", device_id}}},
      {"tenant_id", tenant_},
      {"requested_permissions", permissions},
      {"access_mode", "supervised"},
      {"operator_key", {{"public_key", base64url(key_.public_key)}, {"proof", base64url(proof)}}}};
  // Stored before sending, and as finished text: building the body again would sign a new time and
  // give a different proof, so the repeat would no longer be the same request under the same key.
  last_request_id_ = request_id;
  last_request_ = body.dump();
  return replay_request(lab);
}

// Also does the first sending for request_session(), which has to run before this is called from
// elsewhere. The access token is the current one, while body and idempotency key stay as stored.
std::pair<int, json> Operator::replay_request(const Lab& lab) {
  const auto answer = https(lab.port, "POST", "/v1/app/sessions", last_request_,
                            {{"Authorization", "Bearer " + access_token_}, {"Idempotency-Key", last_request_id_}});
  return {answer.status, parsed(answer)};
}

std::pair<int, json> Operator::fresh_grant(const Lab& lab, const std::string& session_id) {
  // One random value serves both places: it is signed in the payload and sent as request_nonce, so
  // the lab can match the two.
  const Bytes nonce = random_bytes(16);
  const auto payload = cbor::encode(cbor::map({{1, 1},
                                               {2, "f5-signaling-token"},
                                               {3, id_bytes(session_id)},
                                               {4, id_bytes(id_)},
                                               {5, lab.audience()},
                                               {6, unix_now()},
                                               {7, id_bytes(tenant_)},
                                               {8, nonce}}));
  // Signed with the same key_ as the session request. The authorization names the operator's key,
  // and a renewal after a restart is expected to name the same one.
  const auto proof = cose::sign1(payload, key_, {"vorna-desk/f5-signaling-token/v1", "operator", lab.audience()});
  const json body = {{"tenant_id", tenant_},
                     {"request_nonce", base64url(nonce)},
                     {"operator_key", {{"public_key", base64url(key_.public_key)}, {"proof", base64url(proof)}}}};
  const auto answer = https(lab.port, "POST", "/v1/app/sessions/" + session_id + "/signaling-token", body.dump(),
                            {{"Authorization", "Bearer " + access_token_}});
  return {answer.status, parsed(answer)};
}

// The grant must hold a token: at() throws if it is missing, as with the empty object callers pass
// when an answer has no signaling part. The verdict on the proof is left for the caller to read,
// as with agent().
Side Operator::join(const Lab& lab, const std::string& session_id, const json& grant) {
  Side o{std::make_unique<WsClient>(lab.port, "/v1/signaling/sessions/" + session_id, true), {}, kPatience};
  o.send({{"type", "hello"}, {"protocol_version", 1}, {"role", "operator"}});
  if (o.next()["type"] != "hello_ack") throw std::runtime_error("the operator's hello was not answered");
  const Msg challenge = o.next();
  if (challenge["type"] != "operator_auth_challenge") throw std::runtime_error("no operator challenge");
  const auto token = id_bytes(grant.at("token").get<std::string>());
  const auto payload =
      cbor::encode(cbor::map({{1, 1},
                              {2, "f5-operator-auth"},
                              {3, id_bytes(session_id)},
                              {4, id_bytes(challenge["server_nonce"].get<std::string>())},
                              {5, cose::sha256(token)},
                              {6, lab.audience()},
                              {7, unix_now()},
                              {8, "operator"},
                              {9, id_bytes(id_)},
                              {10, 1}}));
  const auto proof = cose::sign1(payload, key_, {"vorna-desk/f5-operator-auth/v1", "operator", lab.audience()});
  o.send({{"type", "operator_auth"}, {"token", grant["token"]}, {"proof", base64url(proof)}});
  return o;
}

// Trust runs from the pinned root to the key list and from the list to the authorization. The list
// is fetched anew each time, so a key published since the last call is known. Problems come out as
// exceptions, which renew_after_restart() turns into a failed check.
readers::VerifiedAuthorization Operator::verify(const Lab& lab, const Msg& authorization) {
  const auto keys = parsed(https(lab.port, "GET", "/v1/auth/authz-keys"));
  const auto list = readers::read_key_list(id_bytes(keys.value("signed_list", "")), lab.root);
  const auto envelope = base64url_decode(authorization.value("cose_sign1", ""));
  if (!envelope) throw std::runtime_error("an authorization without its envelope");
  return readers::verify_session_authz(*envelope, list, lab.audience(), unix_now());
}

}  // namespace lab::load
