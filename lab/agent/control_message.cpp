/*
 * Turns the text of a control message into one of the ControlMessage types, and a clipboard frame
 * into its text, refusing whatever departs from the expected form. read_control narrows step by
 * step: size, JSON object starting with "t", known type, exact members, fixed text, and last the
 * values. The later steps rely on the earlier ones, since members are looked up without asking
 * again whether they exist. permission_of then tells which permission the result needs.
 */
#include "control_message.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

#include "encoding.h"

namespace agent {
namespace {

using Json = nlohmann::ordered_json;

// The members after "t", in their fixed order.
const std::vector<std::string>* members_of(const std::string& t) {
  // The order inside each list is part of the format: read_control compares it with the order in
  // which the members arrived.
  static const std::vector<std::string> m{"seq", "x", "y"}, b{"down", "b"}, w{"dx", "dy"}, k{"down", "code"},
      r{};
  if (t == "m") return &m;
  if (t == "b") return &b;
  if (t == "w") return &w;
  if (t == "k") return &k;
  if (t == "r") return &r;
  return nullptr;
}

// Writes out even when it returns false, so callers must drop the value then.
bool fraction(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return std::isfinite(out) && out >= 0 && out <= 1;
}

bool i32(const Json& v, std::int32_t& out) {
  if (!v.is_number_integer()) return false;
  const auto n = v.get<std::int64_t>();
  if (n < INT32_MIN || n > INT32_MAX) return false;
  out = static_cast<std::int32_t>(n);
  return true;
}

// The one text each message has: no white space, members in order, the
// button as text, coordinates with a point or an exponent ("1.0", "2.5e-7").
bool in_fixed_form(std::string_view text, const std::string& t, const Json& j) {
  // Writing the parsed value back must give the same text, which rules out white space, repeated
  // members and needless escapes. Moves need the pattern instead, because one coordinate can be
  // written in several ways.
  if (t != "m") return text == j.dump();
  // Takes "0.5" and "2.5e-7", but not "1", which has neither point nor exponent, nor "2.50e-7",
  // whose digits end in zero. A minus sign fits the form; "-0.5" is refused later by its range.
  static const std::string kNumber =
      R"(-?(?:(?:0|[1-9][0-9]*)\.[0-9]+|[1-9](?:\.[0-9]*[1-9])?e[+-][1-9][0-9]*))";
  static const std::regex kMove(R"(\{"t":"m","seq":(?:0|[1-9][0-9]*),"x":)" + kNumber + R"(,"y":)" + kNumber +
                                R"(\})");
  return std::regex_match(text.begin(), text.end(), kMove);
}

}  // namespace

std::string permission_of(const ControlMessage& m) {
  if (std::holds_alternative<Key>(m)) return "keyboard";
  if (std::holds_alternative<ReleaseAll>(m)) return "";
  return "mouse";
}

std::optional<ControlMessage> read_control(std::string_view text, std::string& why) {
  if (text.size() > kMaxControlBytes) {
    why = "too long";
    return std::nullopt;
  }
  const Json j = Json::parse(text, nullptr, false);
  // ordered_json keeps the members as they came, so the first key really is the first in the text.
  // The test for an empty object must precede begin().key().
  if (j.is_discarded() || !j.is_object() || j.empty() || j.begin().key() != "t" || !j["t"].is_string()) {
    why = "not a control message";
    return std::nullopt;
  }
  const std::string t = j["t"];
  const auto* members = members_of(t);
  if (!members) {
    why = "unknown type";
    return std::nullopt;
  }
  // Exactly "t" and the type's members, in order.
  std::vector<std::string> got;
  for (auto it = std::next(j.begin()); it != j.end(); ++it) got.push_back(it.key());
  if (got != *members) {
    why = "members of " + t;
    return std::nullopt;
  }
  if (!in_fixed_form(text, t, j)) {
    why = "not in its fixed form";
    return std::nullopt;
  }
  // Set once for all the value checks below. It stays in why on success too, so callers must go by
  // the returned optional.
  why = "out of range";
  if (t == "m") {
    Move m;
    // The bound is 9007199254740991, up to which a double holds each integer exactly.
    if (!j["seq"].is_number_unsigned() || j["seq"].get<std::uint64_t>() > (std::uint64_t{1} << 53) - 1)
      return std::nullopt;
    m.seq = j["seq"];
    if (!fraction(j["x"], m.x) || !fraction(j["y"], m.y)) return std::nullopt;
    return m;
  }
  if (t == "b") {
    if (!j["down"].is_boolean() || !j["b"].is_string()) return std::nullopt;
    const std::string b = j["b"];
    if (b != "0" && b != "1" && b != "2") return std::nullopt;
    return Button{j["down"].get<bool>(), b[0] - '0'};
  }
  if (t == "w") {
    Wheel w;
    if (!i32(j["dx"], w.dx) || !i32(j["dy"], w.dy)) return std::nullopt;
    // Widened to 64 bits first, because the absolute value of INT32_MIN does not fit in 32 bits.
    if (std::abs(static_cast<std::int64_t>(w.dx)) > kMaxWheelSteps ||
        std::abs(static_cast<std::int64_t>(w.dy)) > kMaxWheelSteps) {
      return std::nullopt;
    }
    return w;
  }
  if (t == "k") {
    if (!j["down"].is_boolean() || !j["code"].is_string()) return std::nullopt;
    // The code may be any string here; it is not checked against known keys.
    return Key{j["down"].get<bool>(), j["code"].get<std::string>()};
  }
  return ReleaseAll{};
}

std::optional<std::string> read_clipboard(std::string_view frame, std::string& why) {
  if (frame.empty() || static_cast<unsigned char>(frame[0]) != 1) {
    why = "not a clipboard frame";
    return std::nullopt;
  }
  // The limit counts the type byte, so the text itself can have at most 65534 bytes.
  if (frame.size() > kMaxClipboardFrame) {
    why = "too long";
    return std::nullopt;
  }
  const std::string_view text = frame.substr(1);
  if (!lab::valid_utf8(text)) {
    why = "not UTF-8";
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace agent
