// The operator's messages on the data channels, read without trusting them:
// control messages on vd-ctl (one JSON text each, members in their fixed
// order) and clipboard frames on vd-bulk (type byte 1, then UTF-8 text).
// Anything else is a refusal with its reason; nothing here acts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace agent {

struct Move {
  std::uint64_t seq = 0;
  double x = 0, y = 0;  // fractions of the picture, 0 to 1
};
struct Button {
  bool down = false;
  int button = 0;  // 0 main, 1 auxiliary, 2 secondary
};
struct Wheel {
  std::int32_t dx = 0, dy = 0;
};
struct Key {
  bool down = false;
  std::string code;  // the physical key code, e.g. KeyA
};
struct ReleaseAll {};

using ControlMessage = std::variant<Move, Button, Wheel, Key, ReleaseAll>;

// The permission a message needs: "mouse", "keyboard", or "" (release-all).
std::string permission_of(const ControlMessage& m);

// A control message from its wire text, or std::nullopt with the reason.
std::optional<ControlMessage> read_control(std::string_view text, std::string& why);

// The clipboard text of a frame, or std::nullopt with the reason.
std::optional<std::string> read_clipboard(std::string_view frame, std::string& why);

inline constexpr std::size_t kMaxControlBytes = 1024;
// The longest message the agent takes on its channels, as its answer says
// (a=max-message-size). webrtcbin hands a message longer than its partial
// delivery point (65536 bytes) over in pieces of at least that size, each as
// if it were whole: below it, no piece passes for a frame.
inline constexpr std::size_t kMaxMessageBytes = 65535;
inline constexpr std::size_t kMaxClipboardFrame = kMaxMessageBytes;
// The agent's own limit on wheel steps per message (the message allows any
// 32-bit count; a client sends at most 10 per event): each step is an X
// button press and release.
inline constexpr std::int32_t kMaxWheelSteps = 100;

}  // namespace agent
