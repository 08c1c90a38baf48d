// The signaling messages as the service reads and writes them: the forms of
// their fields, each type's required and optional members in writing order,
// and compact writing with `type` first. Besides the operator's 19 types the
// agent's side has three of the lab's own (device authentication).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lab::messages {

inline constexpr std::size_t kHandshakeCap = 8192;  // bytes of UTF-8, every frame of a handshake
inline constexpr std::size_t kSessionCap = 278528;  // and every frame after it
inline constexpr const char* kSubprotocol = "vorna-desk.f5.v1";
inline constexpr int kProtocolVersion = 1;

using Message = nlohmann::ordered_json;

// The message in `frame` when it is a JSON object of a known type whose
// members are exactly its required ones plus optional ones, each of its form
// and the frame within `cap`; otherwise the reason, in `error`.
std::optional<Message> read(std::string_view frame, std::size_t cap, std::string& error);

// Compact JSON, `type` first and the other members in table order.
// Throws std::invalid_argument when the message breaks its schema.
std::string write(const Message& message);

// One of the end-reason names.
bool end_reason(std::string_view name);

}  // namespace lab::messages
