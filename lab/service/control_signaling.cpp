/*
 * Turns the control port's calls on live sessions, faults, timings and lab devices into operations
 * on one Signaling hub. signaling_control parses the body first, then tries the paths in turn; a
 * path that names a session is resolved to a LiveSession and goes to per_session with the rest of
 * the path as the action. An authorization made to order starts from what the hub would issue
 * next, has the asked fields overwritten, and returns to the hub for signing. Nothing here takes a
 * lock, so the caller's mutex must cover the whole call.
 */
#include "control_signaling.h"

#include <chrono>

#include "cose.h"
#include "uri.h"

namespace lab {
namespace {

using json = nlohmann::json;

Response bad(const Request& req, const std::string& what) {
  return problem(req, http::status::bad_request, "requisicao_invalida", what);
}

json session_json(const LiveSession& s) {
  return {{"id", s.id},
          {"device_id", s.device_id},
          {"state", s.state},
          {"access_mode", s.access_mode},
          {"requested", s.requested},
          {"granted", s.granted},
          {"authz_ids", s.authz_ids}};
}

// Applies {"name": value} to the payload; the first unknown or ill-typed name, or "".
std::string override_fields(documents::AuthzPayload& p, const json& override) {
  // Each table maps a name to a pointer into `p`, so the table a name is found in decides which
  // JSON type it takes. A new field that tests may override needs an entry in the table of its
  // type. The byte fields are given as base64url text.
  const std::map<std::string, Bytes*> bytes = {{"authz_id", &p.authz_id},
                                               {"session_id", &p.session_id},
                                               {"nonce_agent", &p.nonce_agent},
                                               {"operator_id", &p.operator_id},
                                               {"operator_pk", &p.operator_pk},
                                               {"tenant", &p.tenant},
                                               {"device_id", &p.device_id},
                                               {"device_kid", &p.device_kid},
                                               {"reservation_id", &p.reservation_id},
                                               {"operator_request_id", &p.operator_request_id}};
  const std::map<std::string, std::string*> texts = {{"access_type", &p.access_type},
                                                     {"display_name", &p.display_name},
                                                     {"display_email", &p.display_email},
                                                     {"display_company", &p.display_company},
                                                     {"min_auth_method", &p.min_auth_method}};
  // Integers are written as given, with no range check here, so an `exp` in the past or an epoch
  // below the current one passes this step.
  const std::map<std::string, std::int64_t*> ints = {{"iat", &p.iat},
                                                     {"exp", &p.exp},
                                                     {"renew_by", &p.renew_by},
                                                     {"reservation_exp", &p.reservation_exp},
                                                     {"device_epoch", &p.device_epoch},
                                                     {"proto_ver_min", &p.proto_ver_min},
                                                     {"policy_ver", &p.policy_ver},
                                                     {"operator_authz_epoch", &p.operator_authz_epoch},
                                                     {"tenant_epoch", &p.tenant_epoch}};
  // "permissions_max" is the name a caller uses; the member it fills is `permissions`.
  const std::map<std::string, std::vector<std::string>*> lists = {{"permissions_max", &p.permissions},
                                                                  {"offered_methods", &p.offered_methods}};
  // Stops at the first name that fails, when earlier ones are already written to `p`. The caller
  // must then discard the payload, as signaling_control does with its local copy.
  for (const auto& [name, value] : override.items()) {
    // prev_authz_id is optional, so it has its own branches instead of a table entry: null removes
    // it, base64url text sets it. Anything else matches no later branch either and is reported by
    // name.
    if (name == "prev_authz_id" && value.is_null()) {
      p.prev_authz_id.reset();
    } else if (name == "prev_authz_id" && value.is_string() && base64url_decode(value.get<std::string>())) {
      p.prev_authz_id = base64url_decode(value.get<std::string>());
    } else if (bytes.count(name) && value.is_string() && base64url_decode(value.get<std::string>())) {
      *bytes.at(name) = *base64url_decode(value.get<std::string>());
    } else if (texts.count(name) && value.is_string()) {
      *texts.at(name) = value.get<std::string>();
    } else if (ints.count(name) && value.is_number_integer()) {
      *ints.at(name) = value.get<std::int64_t>();
    } else if (lists.count(name) && value.is_array() &&
               std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); })) {
      *lists.at(name) = value.get<std::vector<std::string>>();
    } else {
      // An unknown name and a known one with the wrong type both end here: {"iat":"now"} is in the
      // integer table but is not an integer, so "iat" is returned.
      return name;
    }
  }
  return "";
}

// Milliseconds on the steady clock: good for differences with other readings of that clock, not as
// a date.
std::int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs one action on a session already found. `body` is an object by now; for inject it is an
// empty one, and the frame is read from the request itself. An unknown action, or a known one with
// the wrong method, gives std::nullopt.
std::optional<Response> per_session(Signaling& hub, const Request& req, LiveSession& s,
                                    std::string_view action, const json& body) {
  const bool post = req.method() == http::verb::post;
  if (!post && action == "from-operator") return json_response(req, http::status::ok, s.from_operator);
  if (!post) return std::nullopt;
  if (action == "inject") {
    if (!s.op) return problem(req, http::status::conflict, "sem_conexao", "No operator connection");
    const auto query = parse_query(std::string_view(req.target().data(), req.target().size()));
    // Exactly binary=1 sends a binary frame; any other value, no query or one that does not parse
    // sends text.
    const bool binary = query && query->count("binary") && query->at("binary") == "1";
    // Read before the send, so the time reported is not later than the frame's departure and a
    // delay measured from it includes the send.
    const auto at = monotonic_ms();
    hub.send_to_operator(s, req.body(), binary);
    return json_response(req, http::status::ok, {{"at_ms", at}});
  }
  if (action == "drop") {
    // `body` is const, and operator[] on a const object requires the key to exist, so contains()
    // has to come first.
    if (!body.contains("code") || !body["code"].is_number_integer()) return bad(req, "code expected");
    hub.drop_operator(s, static_cast<std::uint16_t>(body["code"].get<int>()));
    return empty_response(req, http::status::no_content);
  }
  if (action == "refuse-next") {
    if (!body.contains("count") || !body["count"].is_number_integer()) return bad(req, "count expected");
    // The count replaces what was left of an earlier one; it is not added to it.
    s.refuse_next = body["count"].get<int>();
    return empty_response(req, http::status::no_content);
  }
  if (action == "tamper") {
    // The checks run in an order that keeps each later one valid: the iterator is compared with
    // end() before it is followed, and the size is known to be 2 before the elements are read. An
    // empty `from` is refused because an empty text matches at every position.
    const auto replace = body.find("replace");
    if (!body.contains("type") || !body["type"].is_string() || replace == body.end() || !replace->is_array() ||
        replace->size() != 2 || !(*replace)[0].is_string() || !(*replace)[1].is_string() ||
        (*replace)[0].get<std::string>().empty() || !body.value("times", json(1)).is_number_integer()) {
      return bad(req, "type, replace [from, to] (from not empty), times");
    }
    // Takes the place of an earlier tamper as a whole, its remaining count included.
    s.tamper = LiveSession::Tamper{body["type"], (*replace)[0], (*replace)[1], body.value("times", 1)};
    return empty_response(req, http::status::no_content);
  }
  if (action == "reauthorize") {
    const std::string reason = body.value("reason", "periodic");
    if (reason != "periodic" && reason != "reconnection" && reason != "permissions_changed") {
      return bad(req, "reason: periodic, reconnection or permissions_changed");
    }
    hub.reauthorize(s, reason, body.value("authorize", true));
    return empty_response(req, http::status::no_content);
  }
  if (action == "withhold-authorization") {
    // A missing "on" means true, so {} switches withholding on; a value such as "no" is refused
    // and leaves the flag as it was.
    if (body.contains("on") && !body["on"].is_boolean()) return bad(req, "on: true or false");
    s.withhold_from_operator = body.value("on", true);
    return empty_response(req, http::status::no_content);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Response> signaling_control(Signaling& hub, const Request& req, std::string_view path) {
  const bool get = req.method() == http::verb::get;
  // inject takes a frame's exact text, which need not be JSON.
  const bool inject = path.size() > 7 && path.substr(path.size() - 7) == "/inject";
  // With exceptions off, text that is not JSON gives a discarded value, which is not an object.
  // Malformed, empty and array bodies thus all get the 400 below, before the path is looked at.
  const json body = get || inject ? json::object() : json::parse(req.body(), nullptr, false);
  if (!body.is_object()) return bad(req, "a JSON object expected");
  if (get && path == "/sessions") {
    json list = json::array();
    for (const auto& s : hub.sessions()) list.push_back(session_json(*s));
    return json_response(req, http::status::ok, list);
  }
  // Without "session" this is the plain call for an authorization tied to no live session, which
  // falls through to std::nullopt.
  if (!get && path == "/session-authz" && body.contains("session")) {
    // A session that is not a string is treated like an unknown id and gets 404, not 400.
    LiveSession* s = body["session"].is_string() ? hub.find(body["session"].get<std::string>()) : nullptr;
    if (!s) return problem(req, http::status::not_found, "nao_encontrado", "No such session");
    const auto signer = signer_named(body.value("signer", "current"));
    if (!signer) return bad(req, "unknown signer");
    // The overrides are written to this local payload; authorize() gets it once all of them have
    // been accepted.
    auto payload = hub.next_authorization(*s);
    if (const auto wrong = override_fields(payload, body.value("override", json::object())); !wrong.empty()) {
      return bad(req, "override: " + wrong);
    }
    if (body.contains("audience") && !body["audience"].is_string()) return bad(req, "audience: a string");
    const auto audience =
        body.contains("audience") ? std::optional<std::string>(body["audience"].get<std::string>()) : std::nullopt;
    // Unless "deliver" is true the envelope just goes back to the caller. An empty result means
    // the signer's name is known but no key fits it, such as "retired" before a key has been
    // retired, hence 409 and not 400.
    const auto envelope = hub.authorize(*s, payload, *signer, body.value("deliver", false), audience);
    if (!envelope) return problem(req, http::status::conflict, "sem_chave", "No such key to sign with");
    return json_response(req, http::status::ok, {{"envelope", base64url(*envelope)}});
  }
  if (!get && path == "/faults") {
    const std::string on = body.value("on", "");
    if (on != "sessions" && on != "signaling-token" && on != "turn")
      return bad(req, "on: sessions, signaling-token or turn");
    // Built from defaults on each call, so nothing carries over from a fault armed earlier for the
    // same target. {"on":"sessions","grant_session":ID} gives status 0 and times 1: the next
    // request is still granted, but with that ID in its URL.
    Fault f;
    f.status = body.value("status", 0);
    f.code = body.value("code", "");
    f.retry_after_s = body.value("retry_after_s", -1);
    f.times = body.value("times", 1);
    f.omit_no_store = body.value("omit_no_store", false);
    f.grant_session = body.value("grant_session", "");
    f.delay_ms = body.value("delay_ms", 0);
    // Zero removes the entry instead of storing a fault with no uses left; other counts, −1
    // included, overwrite the one armed before.
    if (f.times == 0)
      hub.faults.erase(on);
    else
      hub.faults[on] = f;
    return empty_response(req, http::status::no_content);
  }
  if (!get && path == "/signaling/timing") {
    // A missing name leaves the field alone, so a call can change one timing. Seconds may have a
    // fraction: 0.25 becomes 250 ms, and what is below a millisecond is cut off.
    const auto ms = [&](const char* name, std::chrono::milliseconds& field) {
      if (body.contains(name))
        field = std::chrono::milliseconds(static_cast<std::int64_t>(body[name].get<double>() * 1000));
    };
    ms("consent_timeout_s", hub.timing.consent_timeout);
    ms("reauthorize_every_s", hub.timing.reauthorize_every);
    ms("handshake_s", hub.timing.handshake);
    ms("agent_rejoin_s", hub.timing.agent_rejoin);
    ms("reconnect_window_s", hub.timing.reconnect_window);
    // These two stay in whole seconds and fall back on their present values when not given.
    hub.timing.renew_by_s = body.value("renew_by_s", hub.timing.renew_by_s);
    hub.timing.validity_s = body.value("validity_s", hub.timing.validity_s);
    return empty_response(req, http::status::no_content);
  }
  constexpr std::string_view kSignaling = "/signaling/";
  // Has to follow the timing call, whose path shares this prefix but has no second slash and would
  // be answered with std::nullopt. For "/signaling/latest/drop", `rest` is "latest/drop", the
  // slash is at 6, the session is "latest" and the action "drop".
  if (path.substr(0, kSignaling.size()) == kSignaling) {
    const auto rest = path.substr(kSignaling.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    LiveSession* s = hub.find(std::string(rest.substr(0, slash)));
    if (!s) return problem(req, http::status::not_found, "nao_encontrado", "No such session");
    return per_session(hub, req, *s, rest.substr(slash + 1), body);
  }
  constexpr std::string_view kDevices = "/devices/";
  if (!get && path.substr(0, kDevices.size()) == kDevices && path.size() > 5 &&
      path.substr(path.size() - 5) == "/drop") {
    // The id is what remains between prefix and suffix: "/devices/abc/drop" has 17 characters, and
    // 17 - 9 - 5 leaves the 3 of "abc".
    const std::string id(path.substr(kDevices.size(), path.size() - kDevices.size() - 5));
    if (!body.contains("code") || !body["code"].is_number_integer()) return bad(req, "code expected");
    if (!hub.drop_agent(id, static_cast<std::uint16_t>(body["code"].get<int>())))
      return problem(req, http::status::not_found, "nao_encontrado", "No agent connected for the device");
    return empty_response(req, http::status::no_content);
  }
  if (get && path.substr(0, kDevices.size()) == kDevices && path.size() > 4 &&
      path.substr(path.size() - 4) == "/key") {
    const std::string id(path.substr(kDevices.size(), path.size() - kDevices.size() - 4));
    const auto seed = hub.store.seed.device_key_seeds.find(id);
    if (seed == hub.store.seed.device_key_seeds.end())
      return problem(req, http::status::not_found, "nao_encontrado", "No lab key");
    // The public key is derived from the seed on each call, so the two in the answer belong
    // together. The stored seed must be valid base64url, as the decoded value is used directly.
    const auto pair = cose::KeyPair::from_seed(*base64url_decode(seed->second));
    return json_response(
        req, http::status::ok,
        {{"device_id", id}, {"seed", seed->second}, {"public_key", base64url(pair.public_key)}});
  }
  return std::nullopt;
}

}  // namespace lab
