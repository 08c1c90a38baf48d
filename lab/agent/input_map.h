// From a control message to what the X server is told, on a display of a
// given size: pointer x = min(⌊x·W⌋, W−1) (y likewise); buttons "0", "1", "2"
// are X buttons 1, 2, 3; a wheel step is a press and release of button 4 (up),
// 5 (down), 6 (left) or 7 (right); a key is its evdev code + 8. It remembers
// what it holds down, so release-all lets go of exactly that. The server's
// auto-repeat is off: a key-down of a key already held is a repeat, a release
// and a press (none for a modifier or lock key).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control_message.h"

namespace agent {

struct XAction {
  enum Kind { motion, button, key } kind = motion;
  int a = 0, b = 0;   // motion: x, y; button: X button; key: X key code
  bool down = false;  // button and key
  bool operator==(const XAction&) const = default;
};

// The evdev code of a physical key code (KeyboardEvent.code), or std::nullopt.
std::optional<int> evdev_code(const std::string& code);

// Whether a permission ("mouse", "keyboard"; "" for release-all) is granted now.
using Allows = std::function<bool(const std::string& permission)>;

class InputMap {
 public:
  InputMap(int width, int height) : width_(width), height_(height) {}

  // The actions for `m`, or std::nullopt when the message names a key this
  // keyboard does not have.
  std::optional<std::vector<XAction>> map(const ControlMessage& m);
  // Releases of everything held down, forgetting it.
  std::vector<XAction> release_all();
  // The actions for `m` when `allows` its permission, or when it only lets go
  // (release-all, or the key or button up of one held down), which is acted on
  // whatever is granted so nothing stays pressed; std::nullopt otherwise.
  std::optional<std::vector<XAction>> admit(const ControlMessage& m, const Allows& allows);
  // Releases of what is held in a class `allows` no longer admits (keys
  // without "keyboard", buttons without "mouse"), forgetting it.
  std::vector<XAction> release_withdrawn(const Allows& allows);

 private:
  int width_, height_;
  bool only_releases(const ControlMessage& m) const;

  std::set<int> buttons_, keys_;
};

}  // namespace agent
