/*
 * Turns the JSON of a control call into a fault, applies it to a context payload, and holds back
 * replies when asked. One table maps field names to members of the payload and serves both sides:
 * ContextFault::read() checks names and values against it, and apply() then writes them without
 * checking again. Faults keeps the one pending fault and the held replies between offers.
 */
#include "faults.h"

#include <algorithm>
#include <cstdint>
#include <variant>

namespace agent {
namespace {

using json = nlohmann::json;
using lab::documents::ContextPayload;

// The payload fields a fault may replace, by their names in the payload. The
// labels 1, 3 and 11 (format version, scope and roles) are fixed by the
// encoding and cannot be.
using Member = std::variant<lab::Bytes ContextPayload::*, std::int64_t ContextPayload::*,
                            std::vector<std::string> ContextPayload::*, std::string ContextPayload::*,
                            bool ContextPayload::*>;
struct Field {
  const char* name;
  Member member;
};
// A new field needs only a row here if its type is among Member's alternatives. Another type also
// needs an alternative there and its own wrong().
const Field kFields[] = {
    {"proto_ver", &ContextPayload::proto_ver},
    {"session_id", &ContextPayload::session_id},
    {"iat", &ContextPayload::iat},
    {"exp", &ContextPayload::exp},
    {"nonce_agent", &ContextPayload::nonce_agent},
    {"nonce_operator", &ContextPayload::nonce_operator},
    {"agent_pk", &ContextPayload::agent_pk},
    {"operator_pk", &ContextPayload::operator_pk},
    {"dtls_agent", &ContextPayload::dtls_agent},
    {"dtls_operator", &ContextPayload::dtls_operator},
    {"permissions", &ContextPayload::permissions},
    {"auth_method", &ContextPayload::auth_method},
    {"offered_methods", &ContextPayload::offered_methods},
    {"authorization_ref", &ContextPayload::authorization_ref},
    {"transcript_hash", &ContextPayload::transcript_hash},
    {"tenant_id", &ContextPayload::tenant_id},
    {"device_id", &ContextPayload::device_id},
    {"operator_id", &ContextPayload::operator_id},
    {"unattended", &ContextPayload::unattended},
    {"policy_ver", &ContextPayload::policy_ver},
};

// Points into the static table; null when no field has the name.
const Field* field(const std::string& name) {
  const auto it = std::find_if(std::begin(kFields), std::end(kFields),
                               [&name](const Field& f) { return name == f.name; });
  return it == std::end(kFields) ? nullptr : it;
}

// What a value for the member must be, or "" when `v` is one. The lengths of
// bytes are the lie's to choose: the operator's reading of them is on trial.
template <typename T>
std::string wrong(const json& v);
template <>
std::string wrong<lab::Bytes>(const json& v) {
  return v.is_string() && lab::base64url_decode(v.get<std::string>()) ? "" : "base64url";
}
// Numbers written as 1.0 are floating point and refused. 9223372036854775808, one above the signed
// range, turns negative in the conversion and is refused too.
template <>
std::string wrong<std::int64_t>(const json& v) {
  return v.is_number_integer() && v.get<std::int64_t>() >= 0 ? "" : "an unsigned integer";
}
// An empty list passes, since all_of holds for no elements.
template <>
std::string wrong<std::vector<std::string>>(const json& v) {
  const bool texts =
      v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
  return texts ? "" : "a list of texts";
}
template <>
std::string wrong<std::string>(const json& v) {
  return v.is_string() ? "" : "a text";
}
template <>
std::string wrong<bool>(const json& v) {
  return v.is_boolean() ? "" : "true or false";
}

// Only for values that wrong<T>() accepted: the decoded bytes are taken without a look at whether
// decoding worked.
template <typename T>
T value_of(const json& v) {
  if constexpr (std::is_same_v<T, lab::Bytes>)
    return *lab::base64url_decode(v.get<std::string>());
  else
    return v.get<T>();
}

}  // namespace

// Stops at the first thing wrong and puts it in `why`. An empty object gives an empty fault, which
// next_context() takes as a withdrawal.
std::optional<ContextFault> ContextFault::read(const json& body, std::string& why) {
  const auto no = [&why](std::string text) -> std::optional<ContextFault> {
    why = std::move(text);
    return std::nullopt;
  };
  ContextFault f;
  for (const auto& [key, v] : body.items()) {
    if (key == "replay") {
      if (!v.is_boolean()) return no("replay: true or false");
      f.replay = v;
    } else if (key == "signer") {
      if (v != "device" && v != "other") return no("signer: device or other");
      f.other_signer = v == "other";
    } else if (key == "override") {
      if (!v.is_object()) return no("override: an object of payload fields");
      for (const auto& [name, value] : v.items()) {
        const Field* fd = field(name);
        if (!fd) return no("override: no payload field " + name + " to replace");
        // The alternative held by the table row gives the member's type, and that type picks the
        // check.
        const auto expected = std::visit(
            [&value](auto m) { return wrong<std::remove_reference_t<decltype(ContextPayload{}.*m)>>(value); },
            fd->member);
        if (!expected.empty()) return no("override: " + name + ": " + expected);
      }
      // Stored only after every entry passed, which is what apply() relies on when it looks up
      // names and converts values.
      f.override = v;
    } else {
      return no("unknown field " + key + " (override, signer, replay)");
    }
  }
  // Checked after the loop, when all keys are known. It judges values, not presence: replay with
  // "signer":"device" or an empty override passes, as neither changes anything.
  if (f.replay && (!f.override.empty() || f.other_signer))
    return no("replay sends the previous reply as it was: no override or signer");
  return f;
}

// Gives a body that read() would accept again; a replay is shown alone because it excludes the
// rest.
json ContextFault::describe() const {
  if (replay) return {{"replay", true}};
  return {{"override", override}, {"signer", other_signer ? "other" : "device"}};
}

// Covers only the payload; other_signer and replay are not acted on here.
void ContextFault::apply(ContextPayload& c, const std::string& offer, const std::string& answer) const {
  for (const auto& [name, value] : override.items()) {
    std::visit([&c, &value](auto m) { c.*m = value_of<std::remove_reference_t<decltype(c.*m)>>(value); },
               field(name)->member);
  }
  // Must follow the loop, so that the hash covers the replaced values: with proto_ver set to 0 it
  // is taken over 0, and the hash still matches the context that carries the lie.
  if (!override.contains("transcript_hash")) {
    c.transcript_hash =
        lab::documents::transcript_hash(c.authorization_ref, c.offered_methods, c.auth_method, c.proto_ver,
                                        c.nonce_operator, c.nonce_agent, offer, answer);
  }
}

// A new fault replaces one still pending; they do not queue up.
void Faults::next_context(ContextFault fault) {
  if (fault.empty())
    next_.reset();
  else
    next_ = std::move(fault);
}

// A new count above 0 keeps what is already held. After a hold of 3 and one reply, a call with 2
// lets the next two replies complete the batch, and all three go out.
void Faults::hold_answers(int count) {
  hold_left_ = std::clamp(count, 0, kMaxHeldAnswers);
  if (hold_left_ == 0) held_.clear();
}

// While hold_left_ is 0, held_ is empty. A hold of 1 therefore delays nothing: the reply goes in,
// the count reaches 0 and the same reply comes out.
std::vector<lab::messages::Message> Faults::pass(std::vector<lab::messages::Message> reply) {
  if (hold_left_ == 0) return reply;
  held_.insert(held_.end(), std::make_move_iterator(reply.begin()), std::make_move_iterator(reply.end()));
  if (--hold_left_ > 0) return {};
  return std::exchange(held_, {});
}

}  // namespace agent
