// The agent's control calls, as its control port serves them (README lists
// them; the lies of /next-context and /hold-answers are described in faults.h).
#include <regex>

#include "agent.h"

namespace agent {
namespace {

using json = nlohmann::json;

// Bytes that are not valid UTF-8 are written as U+FFFD instead of making dump throw, so text taken
// from outside cannot turn an answer into an exception.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// An empty array passes, since all_of holds for no elements. Each name must match in full: a
// lower-case letter, then up to 31 more letters, digits or underscores, so "mouse" passes and
// "Mouse" does not.
bool permission_list(const json& j) {
  static const std::regex kName("[a-z][a-z0-9_]{0,31}");
  if (!j.is_array()) return false;
  return std::all_of(j.begin(), j.end(), [](const json& p) {
    return p.is_string() && std::regex_match(p.get<std::string>(), kName);
  });
}

}  // namespace

Response Agent::received(const Request& req) {
  return json_answer(req, http::status::ok, dump(received_.json()));
}

// Absent parts are reported as null rather than left out: the session when there is none or it has
// ended, and "pc", "pair" and "media" while there is no peer. "pair" is also null while the peer
// reports no pair.
Response Agent::state(const Request& req) {
  json devices = json::array();
  for (const auto& l : links_) devices.push_back({{"id", l->device().id}, {"online", l->online()}});
  json session = nullptr;
  if (session_ && !session_->ended()) {
    json pair = nullptr;
    json media = nullptr;
    if (peer_) {
      if (const auto p = peer_->pair()) pair = {{"local", p->local}, {"remote", p->remote}};
      const auto c = peer_->counts();
      media = {{"captured", c.captured}, {"rtp_sent", c.sent}, {"rtp_held", c.held}};
    }
    session = {{"id", session_->id()},
               {"device_id", session_->device_id()},
               {"operator_verified", session_->operator_verified()},
               {"granted", session_->granted()},
               {"pc", peer_ ? json(peer_->state()) : json(nullptr)},
               {"pair", pair},
               {"media", media}};
  }
  return json_answer(req, http::status::ok,
                     dump({{"devices", devices}, {"session", session}, {"dtls_refused", dtls_refused_}}));
}

Response Agent::pending_faults(const Request& req) {
  const auto& pending = faults_.pending();
  return json_answer(req, http::status::ok,
                     dump({{"pending", pending ? pending->describe() : json(nullptr)},
                           {"other_pk", lab::base64url(faults_.other_key().public_key)}}));
}

// The order matters: refuse_control comes before anything is read or changed, then the GET calls,
// which need no body, and last the POST calls, which share one parsed JSON object. The target is
// compared whole, so "/state?x=1" is not "/state" and gets 404.
Response Agent::control(const Request& req, unsigned short port) {
  if (auto refused = refuse_control(req, port)) return std::move(*refused);
  const std::string_view target(req.target().data(), req.target().size());
  const auto bad = [&req](const std::string& why) {
    return json_answer(req, http::status::bad_request,
                       dump({{"code", "requisicao_invalida"}, {"detail", why}}));
  };
  const bool get = req.method() == http::verb::get, post = req.method() == http::verb::post;
  if (get && target == "/received") return received(req);
  if (get && target == "/state") return state(req);
  if (get && target == "/next-context") return pending_faults(req);
  if (!post) return json_answer(req, http::status::not_found, dump({{"code", "nao_encontrado"}}));
  // With exceptions off, a malformed body becomes a discarded value, which is not an object, so it
  // gets the same 400 as an array or a number. This comes before the target is looked at: an
  // unknown POST target with a bad body gets 400, not 404.
  const json body = json::parse(req.body(), nullptr, false);
  if (!body.is_object()) return bad("a JSON object is expected");
  if (target == "/next-context") {
    std::string why;
    auto fault = ContextFault::read(body, why);
    if (!fault) return bad(why);
    faults_.next_context(std::move(*fault));
    return json_answer(req, http::status::no_content, "");
  }
  if (target == "/hold-answers") {
    // A missing count becomes null and fails the type test below. The bound is checked on 64 bits
    // before the value is narrowed to int, so a huge count cannot wrap into the range.
    const auto& count = body.value("count", json());
    if (!count.is_number_unsigned() || count.get<std::uint64_t>() > kMaxHeldAnswers)
      return bad("count: 0 to 64");
    faults_.hold_answers(count.get<int>());
    return json_answer(req, http::status::no_content, "");
  }
  if (target == "/policy") {
    // Changes are made on a copy and stored only when all fields have passed; fields left out keep
    // their value. For {"consent":"reject","delay_ms":700000} the delay is refused and the consent
    // in force stays as it was.
    Policy next = policy_;
    if (body.contains("consent")) {
      const auto& c = body["consent"];
      if (!c.is_string() || (c != "accept" && c != "reject" && c != "wait"))
        return bad("consent: accept, reject or wait");
      next.consent = c;
    }
    if (body.contains("delay_ms")) {
      // The type test comes first because a negative number read as unsigned would wrap; -1 is
      // refused here by its type.
      if (!body["delay_ms"].is_number_unsigned() || body["delay_ms"].get<std::uint64_t>() > 600'000) {
        return bad("delay_ms: 0 to 600000");
      }
      next.delay_ms = body["delay_ms"];
    }
    if (body.contains("grant")) {
      if (!permission_list(body["grant"])) return bad("grant: a list of permission names");
      next.grant = body["grant"].get<std::vector<std::string>>();
    }
    policy_ = next;
    return json_answer(req, http::status::no_content, "");
  }
  // Both calls below check their arguments before this, so a malformed body gets 400 even without
  // a session, and a well-formed one gets 409 when there is no session or it has ended.
  const bool live = session_ && !session_->ended();
  if (target == "/consent") {
    const auto& decision = body.value("decision", json());
    if (!decision.is_string() || (decision != "accepted" && decision != "rejected"))
      return bad("decision: accepted or rejected");
    const json permissions = body.value("permissions", json::array());
    if (!permission_list(permissions)) return bad("permissions: a list of permission names");
    if (!live) return json_answer(req, http::status::conflict, dump({{"code", "sem_sessao"}}));
    consent_timer_.cancel();
    // A body without permissions passes an empty list. The list is handed over for a rejection
    // too, and refresh_grant runs after either decision, once the session has taken it.
    session_->consent(decision == "accepted", permissions.get<std::vector<std::string>>());
    refresh_grant();
    return json_answer(req, http::status::no_content, "");
  }
  if (target == "/end") {
    const auto& reason = body.value("reason", json("ended_by_agent"));
    if (!reason.is_string() || !lab::messages::end_reason(reason.get<std::string>()))
      return bad("reason: an end reason");
    // Left out, signal counts as true; the reason likewise falls back to "ended_by_agent", which
    // goes through the same end_reason test as a given one.
    const auto& signal = body.value("signal", json(true));
    if (!signal.is_boolean()) return bad("signal: true or false");
    if (!live) return json_answer(req, http::status::conflict, dump({{"code", "sem_sessao"}}));
    consent_timer_.cancel();
    session_->end(reason, signal.get<bool>());
    return json_answer(req, http::status::no_content, "");
  }
  return json_answer(req, http::status::not_found, dump({{"code", "nao_encontrado"}}));
}

}  // namespace agent
