/*
 * Serves the lab's control port, where tests inspect and steer the shared Store, the authorization
 * keys and, when there is one, the signaling hub. A request must first pass the host, origin and
 * content type checks; only then is the store locked, for the rest of the call. The pairing and
 * signaling handlers are tried next, then the routes in order, and the first match on method and
 * path answers. Bodies are parsed without exceptions, so broken JSON becomes a value that is not
 * an object and gets the same 400 as a wrong field.
 */
#include "control_api.h"

#include <algorithm>
#include <cctype>

#include "control_signaling.h"
#include "pairing.h"
#include "tenant_api.h"
#include "totp.h"
#include "uri.h"

namespace lab {
namespace {

using json = nlohmann::json;

// A query value, or empty when absent or malformed.
std::string query_param(std::string_view target, const std::string& name) {
  // A malformed query and a missing name look the same to the caller: /mailbox without an email
  // then matches only mails whose recipient is empty.
  const auto params = parse_query(target);
  if (!params) return {};
  const auto it = params->find(name);
  return it == params->end() ? std::string() : it->second;
}

// The media type without parameters, lower-cased.
std::string media_type(const Request& req) {
  const auto it = req.find(http::field::content_type);
  if (it == req.end()) return {};
  // With no ';' the find gives npos and the whole value is kept. "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON ", loses its trailing space and ends as
  // "application/json".
  std::string type(it->value().substr(0, it->value().find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type;
}

}  // namespace

// `hub` may be null: signaling paths then fall through to the routes below, and a reset touches
// only the store and the keys.
Response control(Store& store, AuthzKeys& keys, const Request& req, unsigned short port, Signaling* hub) {
  // A page whose name was rebound to 127.0.0.1 is same-origin to itself and
  // sends its own host name: only the loopback names of this port are served.
  const std::string host(req[http::field::host]);
  // The comparison is exact, port included: on port 9000 "localhost:9000" passes, while
  // "localhost", "LOCALHOST:9000" and a missing Host header are refused.
  if (host != "127.0.0.1:" + std::to_string(port) && host != "localhost:" + std::to_string(port)) {
    return problem(req, http::status::forbidden, "host_proibido",
                   "Only 127.0.0.1 or localhost with the port");
  }
  // No web page may drive the control port: a browser names the page's origin
  // on every cross-origin request, and a page cannot send a JSON body without
  // a preflight, which this port never grants.
  if (req.find(http::field::origin) != req.end()) {
    return problem(req, http::status::forbidden, "origem_proibida", "Requests from web pages are refused");
  }
  // This holds for a POST whose body is never read too, such as /reset: without the JSON content
  // type it ends here with 415.
  if (req.method() == http::verb::post && media_type(req) != "application/json") {
    return problem(req, http::status::unsupported_media_type, "tipo_nao_suportado",
                   "application/json expected");
  }
  // A view into the request, not a copy; `path` points into the same text, so both last only as
  // long as `req`.
  const std::string_view target(req.target().data(), req.target().size());
  const auto path = target.substr(0, target.find('?'));
  const bool get = req.method() == http::verb::get;
  // Held until the answer is built, so the pointers and references into the store taken below stay
  // valid and a route's changes appear together to others that take this lock.
  std::lock_guard lock(store.mutex);
  store.sweep();
  if (auto answer = pairing_control(store, req, path)) return std::move(*answer);
  if (hub) {
    if (auto answer = signaling_control(*hub, req, path)) return std::move(*answer);
  }
  if (get && path == "/users") {
    json users = json::array();
    for (const auto& u : store.users) {
      // A registered user's password was never kept: only its hash.
      users.push_back({{"email", u.email},
                       {"password", u.demo_password.empty() ? json(nullptr) : json(u.demo_password)},
                       {"mfa", u.mfa},
                       {"verified", u.verified},
                       {"tenants", store.memberships_of(u.id)}});
    }
    return json_response(req, http::status::ok, users);
  }
  if (get && path == "/mailbox") {
    const std::string to = query_param(target, "email");
    json mails = json::array();
    for (const auto& m : store.mailbox) {
      if (m.to == to)
        mails.push_back(
            {{"to", m.to}, {"subject", m.subject}, {"link", m.link ? json(*m.link) : json(nullptr)}});
    }
    return json_response(req, http::status::ok, mails);
  }
  if (get && path == "/totp") {
    const User* user = store.user_by_email(query_param(target, "email"));
    // A user without a second factor gets the same 404 as an unknown address.
    if (!user || !user->mfa) return problem(req, http::status::not_found, "nao_encontrado", "No such user");
    // The next code not yet used: a test may sign in twice within one step.
    std::int64_t t = store.now();
    while (t / 30 <= user->last_totp_step) t += 30;
    // If the clock reads 1800000000 (step 60000000) and that step was the last used, t moves to
    // 1800000030 and the code is for step 60000001. Nothing is marked as used here, so asking
    // again before a sign-in gives the same code.
    return json_response(req, http::status::ok, {{"code", totp(user->totp_secret, t)}});
  }
  if (get && path == "/revocations") {
    json list = json::array();
    for (const auto& r : store.revocations) list.push_back({{"user_id", r.user_id}, {"at", r.at}});
    return json_response(req, http::status::ok, list);
  }
  if (get && path == "/log") {
    json list = json::array();
    for (const auto& l : store.log)
      list.push_back({{"method", l.method}, {"path", l.path}, {"origin", l.origin}});
    return json_response(req, http::status::ok, list);
  }
  if (req.method() == http::verb::post && path == "/token-lifetime") {
    const auto body = json::parse(req.body(), nullptr, false);
    if (!body.is_object() || !body.contains("seconds") || !body["seconds"].is_number_integer()) {
      return problem(req, http::status::bad_request, "requisicao_invalida", "seconds expected");
    }
    store.access_lifetime_s = body["seconds"].get<int>();
    return empty_response(req, http::status::no_content);
  }
  if (req.method() == http::verb::post && path == "/fail-next-renewal") {
    store.fail_next_renewal = true;
    return empty_response(req, http::status::no_content);
  }
  if (req.method() == http::verb::post && path == "/authz-keys/rotate") {
    // An optional lifetime lets a test list a key that ends soon, or has ended;
    // "in_use_now" skips the wait before a new key signs (to retire the old one at once).
    const auto body = json::parse(req.body(), nullptr, false);
    const auto lifetime = body.is_object() ? body.find("valid_for_s") : body.end();
    const auto now_in_use = body.is_object() ? body.find("in_use_now") : body.end();
    // Absent fields take their defaults, but a field present with null is refused, since null is
    // neither an integer nor a boolean.
    if (!body.is_object() || (lifetime != body.end() && !lifetime->is_number_integer()) ||
        (now_in_use != body.end() && !now_in_use->is_boolean())) {
      return problem(req, http::status::bad_request, "requisicao_invalida",
                     "valid_for_s must be an integer, in_use_now a boolean");
    }
    // An empty object gives a key valid for 604800 s that signs only after 60 s; {"valid_for_s":
    // 3600, "in_use_now": true} gives one that signs at once and ends in an hour.
    const auto kid = keys.rotate(store.now(), lifetime == body.end() ? kKeyLifetimeS : lifetime->get<std::int64_t>(),
                                 now_in_use != body.end() && now_in_use->get<bool>());
    return json_response(req, http::status::ok, {{"kid", base64url(kid)}});
  }
  if (req.method() == http::verb::post && path == "/authz-keys/forge-list") {
    const auto body = json::parse(req.body(), nullptr, false);
    if (!body.is_object() || (body.contains("on") && !body["on"].is_boolean())) {
      return problem(req, http::status::bad_request, "requisicao_invalida", "on must be a boolean");
    }
    // A missing "on" means true, so {} starts the forgery. The type check above has to come first:
    // value() throws when the field holds another type.
    keys.forge_list(body.value("on", true));
    return empty_response(req, http::status::no_content);
  }
  if (req.method() == http::verb::post && path == "/authz-keys/record") {
    // Must come before the first /authz-keys/replay that turns replaying on, which otherwise
    // answers 409.
    keys.record_list(store.now());
    return empty_response(req, http::status::no_content);
  }
  if (req.method() == http::verb::post && path == "/authz-keys/replay") {
    const auto body = json::parse(req.body(), nullptr, false);
    if (!body.is_object() || (body.contains("on") && !body["on"].is_boolean())) {
      return problem(req, http::status::bad_request, "requisicao_invalida", "on must be a boolean");
    }
    return keys.replay_list(body.value("on", true))
               ? empty_response(req, http::status::no_content)
               : problem(req, http::status::conflict, "sem_lista_gravada", "No list recorded");
  }
  if (req.method() == http::verb::post && path == "/authz-keys/retire") {
    // Retiring the old key while its replacement is still waiting out its 60 s leaves no current
    // signer, and /session-authz answers 409 until the wait is over.
    return keys.retire_oldest() ? empty_response(req, http::status::no_content)
                                : problem(req, http::status::conflict, "sem_chave_ativa", "No active key");
  }
  if (req.method() == http::verb::post && path == "/session-authz") {
    const auto body = json::parse(req.body(), nullptr, false);
    if (!body.is_object() || !body.contains("audience") || !body["audience"].is_string()) {
      return problem(req, http::status::bad_request, "requisicao_invalida", "audience expected");
    }
    // "signer" names a key the service itself would never sign with (see Signer).
    std::optional<Signer> signer = Signer::current;
    // No "signer" keeps the current one; a value that is not a string becomes nullopt and so gets
    // the same 400 as an unknown name.
    if (body.contains("signer"))
      signer = body["signer"].is_string() ? signer_named(body["signer"].get<std::string>()) : std::nullopt;
    if (!signer) return problem(req, http::status::bad_request, "requisicao_invalida", "unknown signer");
    // Apart from the audience, the fields keep their defaults: the ids are drawn at random, so two
    // calls for one audience describe different sessions.
    SessionAuthzFields fields;
    fields.audience = body["audience"].get<std::string>();
    // This can change the key list as well, since a rotation that is due happens before signing.
    const auto envelope = keys.issue(fields, store.now(), *signer);
    if (!envelope) return problem(req, http::status::conflict, "sem_chave", "No such key to sign with");
    return json_response(req, http::status::ok, {{"envelope", base64url(*envelope)}});
  }
  if (req.method() == http::verb::post && path == "/step-up-required") {
    // {"ops": ["GET /v1/tenants/{t}/members", …]}; an empty list turns it off.
    // A name that is no operation is refused: it would guard nothing.
    const auto body = json::parse(req.body(), nullptr, false);
    const auto ops = body.is_object() ? body.find("ops") : body.end();
    // The whole list is checked before the old set is cleared, so one bad name leaves the earlier
    // set in force. all_of is true for an empty list, which then just clears the set. is_string
    // comes before get, which would throw on a number.
    if (!body.is_object() || ops == body.end() || !ops->is_array() ||
        !std::all_of(ops->begin(), ops->end(), [](const json& op) {
          return op.is_string() && is_tenant_operation(op.get<std::string>());
        })) {
      return problem(req, http::status::bad_request, "requisicao_invalida",
                     "ops: [\"METHOD /v1/tenants/{t}/…\"] expected");
    }
    store.step_up_ops.clear();
    for (const auto& op : *ops) store.step_up_ops.insert(op.get<std::string>());
    return empty_response(req, http::status::no_content);
  }
  if (req.method() == http::verb::post && path == "/registrations-limited") {
    const auto body = json::parse(req.body(), nullptr, false);
    // Here "on" is required: {} gets 400 instead of counting as true.
    if (!body.is_object() || !body.contains("on") || !body["on"].is_boolean()) {
      return problem(req, http::status::bad_request, "requisicao_invalida", "on: true or false expected");
    }
    store.registrations_limited = body["on"].get<bool>();
    return empty_response(req, http::status::no_content);
  }
  if (req.method() == http::verb::post && path == "/reset") {
    // Presence is marked last, after both resets, so that neither can undo it. The authorization
    // keys themselves stay: only forging and replaying are switched off, and keys rotated or
    // retired before remain so. Turning replay off cannot fail, hence the ignored result.
    if (hub) hub->reset();
    store.reset();
    keys.forge_list(false);
    keys.replay_list(false);
    if (hub) hub->mark_presence();
    return empty_response(req, http::status::no_content);
  }
  // A known path with the wrong method, such as GET /reset, ends here as well.
  return problem(req, http::status::not_found, "nao_encontrado", "Unknown control call");
}

}  // namespace lab
