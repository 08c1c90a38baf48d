/*
 * Checks signaling messages against one table that maps each type name to its members and a
 * predicate (a Form) for each. read goes from size to JSON to type to members and stops at the
 * first failure, leaving its reason in `error`. write passes its own output through read before
 * putting the members in order, so both directions obey the same table. A new message type
 * therefore needs only a new entry in schemas().
 */
#include "messages.h"

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <vector>

namespace lab::messages {
namespace {

using Form = std::function<bool(const Message&)>;

// Vectors and not maps, because write emits the members in this order: all the required ones, then
// the optional ones.
struct Schema {
  std::vector<std::pair<std::string, Form>> required;
  std::vector<std::pair<std::string, Form>> optional;
};

// std::regex recurses once per character matched, so a long enough text
// overflows the stack: the length is checked first, against `max_bytes`.
Form matching(const char* pattern, std::size_t max_bytes) {
  // Forms are copied freely into the table, and the shared pointer lets all copies use one
  // compiled expression.
  auto re = std::make_shared<std::regex>(pattern);
  return [re, max_bytes](const Message& v) {
    return v.is_string() && v.get_ref<const std::string&>().size() <= max_bytes &&
           std::regex_match(v.get_ref<const std::string&>(), *re);
  };
}

// Code points of valid UTF-8 (the parser has checked it).
std::size_t code_points(const std::string& s) {
  // Continuation bytes have the form 10xxxxxx and are skipped: "ç" is c3 a7, of which only c3
  // counts.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// 9007199254740991: up to here every integer has a double of its own, so a client that keeps
// numbers as doubles reads the same value.
constexpr std::int64_t kMaxSafe = (std::int64_t{1} << 53) - 1;

Form integer_from(std::int64_t min) {  // min ≥ 0
  return [min](const Message& v) {
    // The unsigned case comes first because is_number_integer is true for unsigned values as well,
    // and reading a huge one as int64 would turn it negative. After parsing, only negative numbers
    // reach the signed case, and they fail as min is at least 0.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      return u >= static_cast<std::uint64_t>(min) && u <= static_cast<std::uint64_t>(kMaxSafe);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>() >= min && v.get<std::int64_t>() <= kMaxSafe;
    if (v.is_number_float()) {
      const double d = v.get<double>();  // 1.0 is the integer 1 to the client as well
      // The range is tested before the cast, since converting a double that does not fit in int64
      // is undefined. 1.5 is cast to 1, differs from it and is refused.
      return d >= static_cast<double>(min) && d <= static_cast<double>(kMaxSafe) &&
             d == static_cast<double>(static_cast<std::int64_t>(d));
    }
    return false;
  };
}

Form b64(std::size_t max) {
  // Whole groups of four, then a tail of two or three characters; a tail of one holds only 6 bits,
  // less than a byte, so "AAAAA" fails. The pattern also matches empty text, hence the separate
  // minimum of 2. `max` counts characters of base64url, not decoded bytes.
  auto inner = matching("^(?:[A-Za-z0-9_-]{4})*(?:[A-Za-z0-9_-]{2,3})?$", max);
  return [inner](const Message& v) {
    return v.is_string() && v.get_ref<const std::string&>().size() >= 2 && inner(v);
  };
}

Form text(std::size_t min, std::size_t max) {
  return [min, max](const Message& v) {
    if (!v.is_string()) return false;
    // Limits are in code points, so 65536 of "ç" pass a maximum of 65536 although they take 131072
    // bytes. The frame's cap in bytes is a separate check in read.
    const auto n = code_points(v.get_ref<const std::string&>());
    return n >= min && n <= max;
  };
}

Form one_of(std::vector<std::string> values) {
  return [values = std::move(values)](const Message& v) {
    return v.is_string() && std::find(values.begin(), values.end(), v.get<std::string>()) != values.end();
  };
}

Form or_null(Form f) {
  // Null stands for the value only: a required member wrapped in this must still be present.
  return [f](const Message& v) { return v.is_null() || f(v); };
}

Form list_of(Form f) {
  // An empty array passes, so a consent may list no permissions.
  return [f](const Message& v) { return v.is_array() && std::all_of(v.begin(), v.end(), f); };
}

// Used both by the session_end form and by end_reason, so a reason added here is accepted in both
// places.
const std::vector<std::string> kEndReasons = {"ended_by_agent",
                                              "ended_by_operator",
                                              "ended_by_admin",
                                              "expired",
                                              "revoked",
                                              "consent_rejected",
                                              "consent_timeout",
                                              "negotiation_failed",
                                              "reconnect_window_exceeded",
                                              "authorization_invalid",
                                              "authorization_unavailable",
                                              "authorization_expired",
                                              "capacity_exhausted"};

const std::map<std::string, Schema>& schemas() {
  // Built once, on the first call, in an initialisation that C++ makes thread-safe. The table
  // lives until the program ends, so references into it can be kept.
  static const auto table = [] {
    // 22 characters carry 132 bits for 16 bytes, so the last 4 bits must be zero, which leaves A,
    // Q, g and w as endings. Each id thus has a single spelling and can be compared as text.
    const Form id16 = matching("^[A-Za-z0-9_-]{21}[AQgw]$", 22);
    // The same rule for 32 bytes: 43 characters carry 258 bits, and the 2 spare ones must be zero,
    // leaving 16 possible endings.
    const Form id32 = matching("^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$", 43);
    const Form uint = integer_from(0);
    const Form posint = integer_from(1);
    const Form perm = matching("^[a-z][a-z0-9_]{0,31}$", 32);
    const Form errcode = matching("^[a-z][a-z0-9_]*(\\.[a-z][a-z0-9_]*)*$", 100);
    const Form trace = matching("^[A-Za-z0-9_-]{8,64}$", 64);
    const Form digits = matching("^[0-9]{9,16}$", 16);
    const Form role = one_of({"agent", "operator"});
    const std::pair<std::string, Form> sid{"session_id", id16};
    std::map<std::string, Schema> t;
    t["hello"] = {{{"protocol_version", posint}, {"role", role}}, {}};
    t["hello_ack"] = {{{"protocol_version", posint}}, {}};
    t["operator_auth_challenge"] = {{sid, {"server_nonce", id32}}, {}};
    t["operator_auth"] = {{{"token", id32}, {"proof", b64(1024)}}, {}};
    t["operator_auth_ok"] = {{sid}, {}};
    t["session_request"] = {{sid, {"scope", one_of({"host", "quick_support"})}}, {{"public_id", digits}}};
    t["authorization_challenge"] = {{sid, {"nonce_agent", id16}}, {}};
    t["authorization"] = {{sid, {"cose_sign1", b64(8192)}}, {}};
    t["sdp_offer"] = {{sid, {"sdp", text(1, 65536)}, {"nonce_operator", id16}}, {}};
    t["sdp_answer"] = {{sid, {"sdp", text(1, 65536)}, {"nonce_agent", id16}}, {}};
    t["session_context"] = {{sid, {"role", role}, {"cose_sign1", b64(8192)}}, {}};
    t["ice_candidate"] = {{sid,
                           {"candidate", text(0, 1024)},
                           {"sdp_mid", or_null(text(0, 64))},
                           {"sdp_mline_index", or_null(uint)}},
                          {}};
    t["consent"] = {
        {sid, {"decision", one_of({"accepted", "rejected"})}, {"accepted_permissions", list_of(perm)}}, {}};
    t["pake"] = {{sid, {"role", role}, {"seq", uint}, {"payload", b64(512)}}, {{"nonce_operator", id16}}};
    t["pake_result"] = {{sid, {"cose_sign1", b64(8192)}}, {}};
    t["pake_failed"] = {{sid}, {}};
    t["reauthorization_required"] = {
        {sid, {"reason", one_of({"periodic", "reconnection", "permissions_changed"})}}, {}};
    t["session_end"] = {{sid, {"reason", one_of(kEndReasons)}}, {}};
    t["error"] = {{{"code", errcode}, {"trace_id", trace}}, {sid}};
    // The agent's own handshake: the device proves its key (device-auth domain).
    t["device_auth_challenge"] = {{{"device_id", id16}, {"server_nonce", id32}}, {}};
    t["device_auth"] = {{{"proof", b64(1024)}}, {}};
    t["device_auth_ok"] = {{{"device_id", id16}}, {}};
    return t;
  }();
  return table;
}

}  // namespace

bool end_reason(std::string_view name) {
  return std::find(kEndReasons.begin(), kEndReasons.end(), name) != kEndReasons.end();
}

std::optional<Message> read(std::string_view frame, std::size_t cap, std::string& error) {
  if (frame.size() > cap) {  // the frame is UTF-8 already: its size is its length
    error = "quadro acima do teto";
    return std::nullopt;
  }
  // The last argument turns exceptions off, so bad JSON gives a discarded value. Invalid UTF-8 and
  // unpaired surrogates fail here too, which code_points relies on.
  Message value = Message::parse(frame.begin(), frame.end(), nullptr, false);
  if (value.is_discarded()) {
    error = "JSON inválido";
    return std::nullopt;
  }
  if (!value.is_object()) {
    error = "mensagem não é objeto";
    return std::nullopt;
  }
  const auto type = value.find("type");
  // The string test comes before get, which would throw on another kind. A missing or non-string
  // type is reported like an unknown one.
  const auto schema =
      type != value.end() && type->is_string() ? schemas().find(type->get<std::string>()) : schemas().end();
  if (schema == schemas().end()) {
    error = "tipo de mensagem desconhecido";
    return std::nullopt;
  }
  const std::string& name = schema->first;
  for (const auto& [field, form] : schema->second.required) {
    const auto it = value.find(field);
    if (it == value.end() || !form(*it)) {
      error = name + ": campo " + field + " ausente ou inválido";
      return std::nullopt;
    }
  }
  // Everything required has passed by now, so this pass looks for members outside the table and
  // optional ones of the wrong form; both get the same "inesperado" error.
  for (const auto& [field, member] : value.items()) {
    if (field == "type") continue;
    const auto& s = schema->second;
    const auto is = [&field = field](const auto& entry) { return entry.first == field; };
    if (std::any_of(s.required.begin(), s.required.end(), is)) continue;
    const auto optional = std::find_if(s.optional.begin(), s.optional.end(), is);
    if (optional == s.optional.end() || !optional->second(member)) {
      error = name + ": campo " + field + " inesperado";
      return std::nullopt;
    }
  }
  return value;
}

std::string write(const Message& message) {
  std::string error;
  // Once this passes, `type` is known to be present and in the table, so the lookups below cannot
  // fail.
  if (!read(message.dump(), kSessionCap, error)) throw std::invalid_argument(error);
  const auto& schema = schemas().at(message["type"].get<std::string>());
  Message ordered = {{"type", message["type"]}};
  for (const auto* list : {&schema.required, &schema.optional}) {
    // Walking the table and not the message sets the order; ordered_json keeps the order of
    // insertion, and absent optional members are skipped.
    for (const auto& [field, form] : *list) {
      if (message.contains(field)) ordered[field] = message[field];
    }
  }
  return ordered.dump();
}

}  // namespace lab::messages
