/*
 * Serves the operator application's HTTP calls for remote sessions and relay credentials. A
 * request is first matched to an endpoint name, under which a simulated fault may delay, replace
 * or alter the answer. Session calls then need a valid access token and run under the store mutex,
 * which guards the sessions, idempotency records and nonces they share with the signaling hub.
 * Starting a session or renewing its grant also takes a proof signed with the operator's key,
 * checked against the request body. Relay credentials take the session authorization as bearer
 * token instead, so they follow a path of their own.
 */
#include "app_api.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <iostream>
#include <mutex>

#include "accounts_api.h"
#include "auth_api.h"
#include "cose.h"
#include "proofs.h"

namespace lab {
namespace {

using json = nlohmann::json;
constexpr std::string_view kSessions = "/v1/app/sessions";
constexpr std::int64_t kProofWindowS = 120;  // a proof's iat this far either side of now
constexpr std::int64_t kRelayS = 600;        // a relay credential's life

Response refused(const Request& req, http::status status, const char* code) {
  return problem(req, status, code, code);
}

// Checks that the member exists before indexing it: operator[] on a const json has no defined
// result for a missing key. Callers rely on this before they read a member as a string.
bool text(const json& j, const char* name) {
  return j.is_object() && j.contains(name) && j[name].is_string();
}

// Accepts just one spelling of a value. Encoding the bytes again and comparing refuses padding or
// stray trailing bits that a lenient decoder might let through, so the text can later serve as an
// id or a lookup key without two forms of the same bytes.
std::optional<Bytes> decoded(const json& j, const char* name, std::size_t size) {
  if (!text(j, name)) return std::nullopt;
  auto b = base64url_decode(j[name].get<std::string>());
  if (!b || b->size() != size || base64url(*b) != j[name].get<std::string>()) return std::nullopt;
  return b;
}

// Both ends count as fresh: with now at 1000, an iat from 880 to 1120 passes. An iat too large for
// the signed type turns negative in the cast and fails the lower bound.
bool fresh(std::uint64_t iat, std::int64_t now) {
  return static_cast<std::int64_t>(iat) <= now + kProofWindowS &&
         static_cast<std::int64_t>(iat) >= now - kProofWindowS;
}

// The operator key member {public_key, proof}: the key's 32 bytes and the proof's bytes.
std::optional<std::pair<Bytes, Bytes>> operator_key(const json& body) {
  if (!body.contains("operator_key")) return std::nullopt;
  const json& k = body["operator_key"];
  const auto pk = decoded(k, "public_key", 32);
  // A proof has no fixed length, so it is merely decoded here. Its content is checked later, when
  // start() or signaling_token() hands it to its reader.
  const auto proof = text(k, "proof") ? base64url_decode(k["proof"].get<std::string>()) : std::nullopt;
  if (!pk || !proof) return std::nullopt;
  return std::pair{*pk, *proof};
}

json session_view(const LiveSession& s) {
  json view = {{"session_id", s.id},
               {"state", s.state},
               {"device_id", s.device_id},
               {"access_mode", s.access_mode},
               {"requested_permissions", s.requested},
               {"granted_permissions", s.granted}};
  // Why it ended, as both sides were told: a client that missed the session_end reads it here.
  if (s.ended) view["end_reason"] = s.end_reason;
  return view;
}

}  // namespace

bool AppApi::handle(const Request& req, const Reply& reply) {
  const std::string_view target(req.target().data(), req.target().size());
  std::string endpoint;
  if (target == "/v1/turn/credentials") {
    // The slash is part of the comparison, so a longer word that merely begins like the sessions
    // path is not taken for a session. A target that matches neither path returns false, and no
    // reply is sent from here.
    endpoint = "turn";
  } else if (target == kSessions || target.substr(0, kSessions.size() + 1) == std::string(kSessions) + "/") {
    // 16 is the length of "/signaling-token". This endpoint gets a name of its own so that a fault
    // can be set for it apart from the other calls on a session.
    const bool grant = target.size() > 16 && target.substr(target.size() - 16) == "/signaling-token";
    endpoint = target == kSessions ? "sessions" : grant ? "signaling-token" : "session";
  } else {
    return false;
  }
  std::optional<Fault> fault;
  {
    std::lock_guard lock(hub_.store.mutex);
    const auto it = hub_.faults.find(endpoint);
    // Faults touch POST requests alone and do not use up a count on others. The fault is copied
    // before its count drops, because the last use erases the entry. With times at 2 the second
    // request still gets the fault and the third finds none; a count that starts at zero or below
    // never runs down.
    if (it != hub_.faults.end() && req.method() == http::verb::post) {
      fault = it->second;
      if (it->second.times > 0 && --it->second.times == 0) hub_.faults.erase(it);
    }
  }
  if (!fault || fault->delay_ms <= 0) {
    reply(answer(req, endpoint, fault ? &*fault : nullptr));
    return true;
  }
  // A slow service: the answer comes later, from a timer on the connection's executor.
  auto timer = std::make_shared<boost::asio::steady_timer>(reply.executor(),
                                                           std::chrono::milliseconds(fault->delay_ms));
  // The handler holds the timer, which would otherwise be destroyed, and its wait cancelled, as
  // soon as this function returns. Request, reply and fault are captured by value for the same
  // reason; this object is not, so it must outlive pending timers.
  timer->async_wait([this, timer, req, reply, endpoint, fault](boost::system::error_code) {
    try {
      reply(answer(req, endpoint, &*fault));
    } catch (const std::exception&) {  // as the server does for an answer given at once
      std::cerr << "vorna-lab: a delayed answer failed\n";
      reply(refused(req, http::status::internal_server_error, "erro_interno"));
    }
  });
  return true;
}

Response AppApi::answer(const Request& req, const std::string& endpoint, const Fault* fault) {
  // A fault with a status answers before the token, method or body is looked at, so nothing is
  // stored. A negative retry_after_s means no header, while 0 is sent as it is.
  if (fault && fault->status) {
    auto res = refused(req, static_cast<http::status>(fault->status),
                       fault->code.empty() ? "falha_simulada" : fault->code.c_str());
    if (fault->retry_after_s >= 0) res.set(http::field::retry_after, std::to_string(fault->retry_after_s));
    return res;
  }
  // The branches return from a lambda so that the omit_no_store fault can strip the cache header
  // from whichever answer comes out. credentials() takes the store mutex itself, which is why it
  // is called before the lock here.
  Response res = [&] {
    if (endpoint == "turn") return credentials(req);
    std::lock_guard lock(hub_.store.mutex);
    const auto claims = signer_.verify(bearer_token(req), hub_.store.now());
    if (!claims || !claims->contains("sub"))
      return refused(req, http::status::unauthorized, "token_invalido");
    if (endpoint == "sessions") {
      if (req.method() != http::verb::post)
        return refused(req, http::status::method_not_allowed, "metodo_nao_permitido");
      return start(req, *claims, fault);
    }
    // /v1/app/sessions/{id}[/cancellation|/signaling-token]
    const std::string rest(req.target().substr(kSessions.size() + 1));
    // For "abc/cancellation" the id is "abc" and the action "/cancellation"; without a slash the
    // action is empty. The word "latest" is never looked up, so it gets the same 404 as an unknown
    // id.
    const std::string id = rest.substr(0, rest.find('/'));
    const std::string action = rest.size() > id.size() ? rest.substr(id.size()) : "";
    LiveSession* s = id == "latest" ? nullptr : hub_.find(id);
    // A session of another user or tenant is answered exactly like one that does not exist, so the
    // reply does not reveal that the id is in use.
    if (!s || s->user_id != claims->value("sub", "") || s->tenant_id != claims->value("tenant_id", "")) {
      return refused(req, http::status::not_found, "nao_encontrado");
    }
    if (action.empty() && req.method() == http::verb::get)
      return json_response(req, http::status::ok, session_view(*s));
    if (action == "/cancellation" && req.method() == http::verb::post) {
      hub_.end(*s, "ended_by_operator", "encerrada");
      return json_response(req, http::status::ok, {{"session_id", s->id}, {"state", s->state}});
    }
    if (action == "/signaling-token" && req.method() == http::verb::post) {
      // A device or membership gone since ends the session: no grant for it then.
      if (!s->ended) hub_.still_allowed(*s);
      return signaling_token(req, *claims, *s, fault);
    }
    return refused(req, http::status::not_found, "nao_encontrado");
  }();
  if (fault && fault->omit_no_store) res.erase(http::field::cache_control);
  return res;
}

// Runs with the store mutex held by answer(). The order of checks matters: shape of the request,
// the account's rights, replay of an earlier answer, the proof, and last the device. Nothing is
// stored until all have passed, so a refused request can be sent again under the same id.
Response AppApi::start(const Request& req, const json& claims, const Fault* fault) {
  Store& store = hub_.store;
  // Parsing without exceptions turns bad JSON into a value that is not an object. The is_object()
  // guards below then leave the fields empty, and the request ends in the common 400.
  const json body = json::parse(req.body(), nullptr, false);
  const auto request_id = decoded(body, "operator_request_id", 16);
  const auto tenant = decoded(body, "tenant_id", 16);
  const auto device =
      body.is_object() && body.contains("target") ? decoded(body["target"], "device_id", 16) : std::nullopt;
  const auto key = body.is_object() ? operator_key(body) : std::nullopt;
  const auto permissions = body.is_object() ? body.value("requested_permissions", json()) : json();
  const std::string access_mode = text(body, "access_mode") ? body["access_mode"].get<std::string>() : "";
  bool sorted = permissions.is_array();
  // Names must rise strictly, which also rules out duplicates: keyboard, view passes, while view,
  // keyboard or view, view does not. An empty list passes. The previous element was already found
  // to be a string, so get() cannot throw on it.
  for (std::size_t i = 0; sorted && i < permissions.size(); ++i) {
    sorted = permissions[i].is_string() &&
             (i == 0 || permissions[i - 1].get<std::string>() < permissions[i].get<std::string>());
  }
  const auto idempotency = req.find("Idempotency-Key");
  // The left-to-right order protects the reads: scope is indexed after text() has found it, and
  // operator_request_id after its decoding succeeded. The Idempotency-Key header must repeat that
  // id exactly.
  if (!request_id || !tenant || !device || !key || !sorted || !text(body, "scope") ||
      body["scope"] != "host" || (access_mode != "supervised" && access_mode != "unattended") ||
      idempotency == req.end() || idempotency->value() != body["operator_request_id"].get<std::string>()) {
    return refused(req, http::status::bad_request, "requisicao_invalida");
  }
  const std::string sub = claims.value("sub", "");
  // Before any replay: one who has left the account since gets no fresh grant either.
  const std::string tenant_id = body["tenant_id"];
  const User* user = store.user_by_id(sub);
  const Membership* member = user ? store.membership(sub, tenant_id) : nullptr;
  if (claims.value("tenant_id", "") != tenant_id || !may_operate(member)) {
    return refused(req, http::status::forbidden, "proibido");
  }
  // The user is part of the key, so two operators who pick the same request id do not meet. The
  // hash covers the raw body, so the same JSON with its members reordered counts as a different
  // request and gets the conflict.
  const std::string record_key = "app-session " + sub + " " + body["operator_request_id"].get<std::string>();
  const std::string request_hash = sha256_text(req.body());
  if (const auto it = store.idempotency.find(record_key); it != store.idempotency.end()) {
    if (it->second.request_hash != request_hash) {
      return refused(req, http::status::conflict, "idempotencia_conflito");
    }
    // The first answer again; its grant was single use and kept only hashed, so a fresh one comes with it.
    json first = json::parse(it->second.body);
    // The state in a replay is the one first answered, not the current one. A session that has
    // ended or is no longer found comes back without a signaling member.
    if (LiveSession* s = hub_.find(first["session_id"].get<std::string>()); s && !s->ended)
      first["signaling"] = hub_.grant(*s, fault ? fault->grant_session : "");
    return json_response(req, static_cast<http::status>(it->second.status), first);
  }

  try {
    // The proof is read with the key sent beside it, then each signed field is compared with the
    // body or the token. Without that, a proof signed for one device or mode could be sent with a
    // request for another. A proof that cannot be read throws and gets the same refusal as a
    // mismatch.
    const auto p = proofs::read_operator_request(key->second, key->first, hub_.audience());
    std::vector<std::string> asked;
    for (const auto& name : permissions) asked.push_back(name);
    if (p.operator_request_id != *request_id || base64url(p.sub) != sub || p.tenant_id != *tenant ||
        p.device_id != *device || p.access_mode != access_mode || p.requested_permissions != asked ||
        !fresh(p.iat, store.now())) {
      return refused(req, http::status::forbidden, "prova_invalida");
    }
  } catch (const cbor::ProtocolError&) {
    return refused(req, http::status::forbidden, "prova_invalida");
  }
  const std::string device_id = body["target"]["device_id"];
  const Device* d = store.device(tenant_id, device_id);
  if (!d) return refused(req, http::status::not_found, "nao_encontrado");
  if (d->status != "ativo") return refused(req, http::status::conflict, "dispositivo_indisponivel");
  // The connect flow has no step-up path: a mode the device does not allow is simply forbidden.
  if (access_mode == "unattended" && !d->unattended) return refused(req, http::status::forbidden, "proibido");
  if (!hub_.agent_online(device_id)) return refused(req, http::status::conflict, "dispositivo_offline");

  // The key and request id are kept in the live session: signaling_token() later accepts proofs
  // from this key alone.
  auto live = std::make_unique<LiveSession>();
  live->id = new_id();
  live->tenant_id = tenant_id;
  live->device_id = device_id;
  live->user_id = sub;
  live->member_id = member->id;
  live->operator_pk = key->first;
  live->operator_request_id = *request_id;
  live->reservation_id = random_bytes(16);
  live->access_mode = access_mode;
  for (const auto& name : permissions) live->requested.push_back(name);
  store.sessions.push_back({live->id, tenant_id, store.now(), std::nullopt, member->id, user->name,
                            access_mode == "unattended" ? "nao_assistida" : "assistida", device_id,
                            "em_andamento"});
  // The hub takes ownership and hands back a reference, so the state below is read from the
  // session as started. From here on live is empty.
  LiveSession& s = hub_.start(std::move(live));
  json answer = {{"session_id", s.id}, {"state", s.state}};
  // The answer is stored before the grant is added, so the saved copy holds no grant; the replay
  // branch above adds a fresh one. A restart after save() still finds the record.
  store.idempotency[record_key] = {request_hash, 202, answer.dump(), store.now()};
  store.save();
  answer["signaling"] = hub_.grant(s, fault ? fault->grant_session : "");
  return json_response(req, http::status::accepted, answer);
}

// Gives a session already under way a new signaling grant. The nonce is spent last, after the key
// and the proof have passed, so a refused request does not use it up.
Response AppApi::signaling_token(const Request& req, const json& claims, LiveSession& s, const Fault* fault) {
  const json body = json::parse(req.body(), nullptr, false);
  const auto nonce = decoded(body, "request_nonce", 16);
  const auto tenant = decoded(body, "tenant_id", 16);
  const auto key = body.is_object() ? operator_key(body) : std::nullopt;
  if (!nonce || !tenant || !key) return refused(req, http::status::bad_request, "requisicao_invalida");
  if (s.ended) return refused(req, http::status::conflict, "sessao_encerrada");
  // Only the key the session was requested with may resume it.
  if (key->first != s.operator_pk || base64url(*tenant) != s.tenant_id)
    return refused(req, http::status::forbidden, "proibido");
  const auto now = hub_.store.now();
  std::int64_t iat = 0;
  try {
    const auto p = proofs::read_signaling_token_proof(key->second, s.operator_pk, hub_.audience());
    // Session, user, tenant and nonce must all match what was signed, so a proof made for one
    // session does not work for another.
    if (base64url(p.session_id) != s.id || base64url(p.sub) != claims.value("sub", "") ||
        base64url(p.tenant_id) != s.tenant_id || p.request_nonce != *nonce || !fresh(p.iat, now)) {
      return refused(req, http::status::forbidden, "prova_invalida");
    }
    iat = static_cast<std::int64_t>(p.iat);
  } catch (const cbor::ProtocolError&) {
    return refused(req, http::status::forbidden, "prova_invalida");
  }
  // A nonce is remembered while a proof of its iat could still pass as fresh.
  std::erase_if(s.request_nonces, [now](const auto& n) { return n.second + kProofWindowS < now; });
  // The insert is the duplicate check as well: emplace() leaves an existing entry alone and
  // reports false, so one call both tests and records the nonce.
  if (!s.request_nonces.emplace(base64url(*nonce), iat).second)
    return refused(req, http::status::conflict, "nonce_reutilizado");
  hub_.store.save();  // a restart must not make the proof good again
  return json_response(req, http::status::created,
                       {{"signaling", hub_.grant(s, fault ? fault->grant_session : "")}});
}

Response AppApi::credentials(const Request& req) {
  // The bearer token here is the signed session authorization itself, in base64url, not an access
  // token. That is why the token signer plays no part on this path.
  const auto envelope = base64url_decode(bearer_token(req));
  const json body = json::parse(req.body(), nullptr, false);
  if (!envelope || !text(body, "session_id"))
    return refused(req, http::status::unauthorized, "autorizacao_invalida");
  std::lock_guard lock(hub_.store.mutex);
  const auto payload = hub_.keys.verify_in_force(*envelope, hub_.audience(), hub_.store.now());
  if (!payload) return refused(req, http::status::unauthorized, "autorizacao_invalida");
  std::uint64_t exp = 0;
  // Points into the decoded document, which lives inside the try block, so it must not be used
  // after that block.
  const Bytes* session = nullptr;
  try {
    const cbor::Value doc = cbor::decode(*payload);
    const cbor::Value* e = doc.find(8);
    session = doc.find(4) ? doc.find(4)->as<Bytes>() : nullptr;
    // Fields 8 and 4 supply the expiry and the session id. If either is missing or has the wrong
    // type, the answer is the same 401 as for an envelope that fails verification.
    if (!e || !e->uint(exp) || !session)
      return refused(req, http::status::unauthorized, "autorizacao_invalida");
    const auto now = hub_.store.now();
    // An authorization whose expiry equals now already counts as expired, so until below is always
    // later than now.
    if (static_cast<std::int64_t>(exp) <= now)
      return refused(req, http::status::unauthorized, "autorizacao_expirada");
    const LiveSession* s = hub_.find(base64url(*session));
    // A valid envelope is not enough: it must name the session given in the body, and that session
    // must still be running. An authorization that has not yet expired therefore buys nothing once
    // its session has ended.
    if (base64url(*session) != body["session_id"] || !s || s->ended) {
      return refused(req, http::status::forbidden, "proibido");
    }
    // Relay credentials last no longer than the authorization that bought them.
    const auto until = std::min(now + kRelayS, static_cast<std::int64_t>(exp));
    return json_response(req, http::status::ok,
                         {{"ice_servers", turn_.ice_servers(until)}, {"expires_at", iso8601(until)}});
  } catch (const cbor::ProtocolError&) {
    return refused(req, http::status::unauthorized, "autorizacao_invalida");
  }
}

}  // namespace lab
