/*
 * Turns control messages into the X key, button and motion actions that carry them out. admit() is
 * the gate: it checks the permission, then passes the message to map(), which also records the
 * keys and buttons now held. That record lets a repeated key be typed again, lets a release
 * through after its permission is gone, and lets release_all() and release_withdrawn() free what
 * is still down. Codes in the record are X codes, already shifted from the message's numbering.
 */
#include "input_map.h"

#include <linux/input-event-codes.h>

#include <cmath>
#include <map>

namespace agent {
namespace {

// Physical key codes of the web platform (UI Events KeyboardEvent code
// values) to Linux input event codes. Xvfb's keyboard (xkb evdev rules) puts
// each at code + 8.
const std::map<std::string, int>& key_table() {
  // Built once, on the first call, and shared by later lookups.
  static const std::map<std::string, int> table = {
      {"KeyA", KEY_A},
      {"KeyB", KEY_B},
      {"KeyC", KEY_C},
      {"KeyD", KEY_D},
      {"KeyE", KEY_E},
      {"KeyF", KEY_F},
      {"KeyG", KEY_G},
      {"KeyH", KEY_H},
      {"KeyI", KEY_I},
      {"KeyJ", KEY_J},
      {"KeyK", KEY_K},
      {"KeyL", KEY_L},
      {"KeyM", KEY_M},
      {"KeyN", KEY_N},
      {"KeyO", KEY_O},
      {"KeyP", KEY_P},
      {"KeyQ", KEY_Q},
      {"KeyR", KEY_R},
      {"KeyS", KEY_S},
      {"KeyT", KEY_T},
      {"KeyU", KEY_U},
      {"KeyV", KEY_V},
      {"KeyW", KEY_W},
      {"KeyX", KEY_X},
      {"KeyY", KEY_Y},
      {"KeyZ", KEY_Z},
      {"Digit1", KEY_1},
      {"Digit2", KEY_2},
      {"Digit3", KEY_3},
      {"Digit4", KEY_4},
      {"Digit5", KEY_5},
      {"Digit6", KEY_6},
      {"Digit7", KEY_7},
      {"Digit8", KEY_8},
      {"Digit9", KEY_9},
      {"Digit0", KEY_0},
      {"Enter", KEY_ENTER},
      {"Escape", KEY_ESC},
      {"Backspace", KEY_BACKSPACE},
      {"Tab", KEY_TAB},
      {"Space", KEY_SPACE},
      {"Minus", KEY_MINUS},
      {"Equal", KEY_EQUAL},
      {"BracketLeft", KEY_LEFTBRACE},
      {"BracketRight", KEY_RIGHTBRACE},
      {"Backslash", KEY_BACKSLASH},
      {"Semicolon", KEY_SEMICOLON},
      {"Quote", KEY_APOSTROPHE},
      {"Backquote", KEY_GRAVE},
      {"Comma", KEY_COMMA},
      {"Period", KEY_DOT},
      {"Slash", KEY_SLASH},
      {"CapsLock", KEY_CAPSLOCK},
      {"IntlBackslash", KEY_102ND},
      {"IntlRo", KEY_RO},
      {"IntlYen", KEY_YEN},
      {"F1", KEY_F1},
      {"F2", KEY_F2},
      {"F3", KEY_F3},
      {"F4", KEY_F4},
      {"F5", KEY_F5},
      {"F6", KEY_F6},
      {"F7", KEY_F7},
      {"F8", KEY_F8},
      {"F9", KEY_F9},
      {"F10", KEY_F10},
      {"F11", KEY_F11},
      {"F12", KEY_F12},
      {"PrintScreen", KEY_SYSRQ},
      {"ScrollLock", KEY_SCROLLLOCK},
      {"Pause", KEY_PAUSE},
      {"Insert", KEY_INSERT},
      {"Home", KEY_HOME},
      {"PageUp", KEY_PAGEUP},
      {"Delete", KEY_DELETE},
      {"End", KEY_END},
      {"PageDown", KEY_PAGEDOWN},
      {"ArrowRight", KEY_RIGHT},
      {"ArrowLeft", KEY_LEFT},
      {"ArrowDown", KEY_DOWN},
      {"ArrowUp", KEY_UP},
      {"NumLock", KEY_NUMLOCK},
      {"NumpadDivide", KEY_KPSLASH},
      {"NumpadMultiply", KEY_KPASTERISK},
      {"NumpadSubtract", KEY_KPMINUS},
      {"NumpadAdd", KEY_KPPLUS},
      {"NumpadEnter", KEY_KPENTER},
      {"Numpad1", KEY_KP1},
      {"Numpad2", KEY_KP2},
      {"Numpad3", KEY_KP3},
      {"Numpad4", KEY_KP4},
      {"Numpad5", KEY_KP5},
      {"Numpad6", KEY_KP6},
      {"Numpad7", KEY_KP7},
      {"Numpad8", KEY_KP8},
      {"Numpad9", KEY_KP9},
      {"Numpad0", KEY_KP0},
      {"NumpadDecimal", KEY_KPDOT},
      {"NumpadEqual", KEY_KPEQUAL},
      {"NumpadComma", KEY_KPCOMMA},
      {"ControlLeft", KEY_LEFTCTRL},
      {"ShiftLeft", KEY_LEFTSHIFT},
      {"AltLeft", KEY_LEFTALT},
      {"MetaLeft", KEY_LEFTMETA},
      {"ControlRight", KEY_RIGHTCTRL},
      {"ShiftRight", KEY_RIGHTSHIFT},
      {"AltRight", KEY_RIGHTALT},
      {"MetaRight", KEY_RIGHTMETA},
      {"ContextMenu", KEY_COMPOSE},
      {"AudioVolumeMute", KEY_MUTE},
      {"AudioVolumeDown", KEY_VOLUMEDOWN},
      {"AudioVolumeUp", KEY_VOLUMEUP},
  };
  return table;
}

// Keys that only change what other keys do, or toggle a lock: held, they need
// no repeat, and a repeated press would toggle a lock off again.
bool is_modifier(int evdev) {
  // Takes the Linux code, before the shift by 8.
  switch (evdev) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
    case KEY_CAPSLOCK:
    case KEY_NUMLOCK:
    case KEY_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

// Scales a fraction of the screen to a pixel, with the far edge pulled back inside: for a width of
// 1280, 0.5 gives 640, and 1.0 gives 1280, which becomes 1279. Only the upper end is limited here.
int pixel(double fraction, int size) {
  return std::min(static_cast<int>(std::floor(fraction * size)), size - 1);
}

}  // namespace

std::optional<int> evdev_code(const std::string& code) {
  const auto it = key_table().find(code);
  if (it == key_table().end()) return std::nullopt;
  return it->second;
}

// No value means that the key code is unknown; an empty list means that the message was understood
// but needs no action. Callers must keep the two apart.
std::optional<std::vector<XAction>> InputMap::map(const ControlMessage& m) {
  if (const auto* move = std::get_if<Move>(&m)) {
    return std::vector<XAction>{{XAction::motion, pixel(move->x, width_), pixel(move->y, height_), false}};
  }
  if (const auto* b = std::get_if<Button>(&m)) {
    // X counts buttons from 1, so 0, 1 and 2 become 1, 2 and 3. only_releases() must use the same
    // shift.
    const int x_button = b->button + 1;
    if (b->down)
      buttons_.insert(x_button);
    else
      buttons_.erase(x_button);
    return std::vector<XAction>{{XAction::button, x_button, 0, b->down}};
  }
  if (const auto* w = std::get_if<Wheel>(&m)) {
    std::vector<XAction> out;
    // X has no wheel event in its core protocol: a step is a press and release of a wheel button.
    // As each is let go at once, none enters buttons_.
    const auto steps = [&out](std::int32_t n, int button) {
      for (std::int32_t i = 0; i < n; ++i) {
        out.push_back({XAction::button, button, 0, true});
        out.push_back({XAction::button, button, 0, false});
      }
    };
    // Buttons 4 and 5 scroll up and down, 6 and 7 left and right. A dy of -2 gives two clicks of
    // button 5, so four actions; a zero gives none.
    steps(w->dy < 0 ? -w->dy : w->dy, w->dy < 0 ? 5 : 4);
    steps(w->dx < 0 ? -w->dx : w->dx, w->dx < 0 ? 6 : 7);
    return out;
  }
  if (const auto* k = std::get_if<Key>(&m)) {
    const auto code = evdev_code(k->code);
    if (!code) return std::nullopt;
    // KEY_A is 30, so KeyA becomes X key 38.
    const int x_key = *code + 8;
    if (k->down && keys_.count(x_key)) {
      // A repeat from the operator's page. The server repeats nothing itself
      // and ignores a press of a key it holds, so the key is let go and pressed
      // again to type once more; it stays held either way.
      if (is_modifier(*code)) return std::vector<XAction>{};
      return std::vector<XAction>{{XAction::key, x_key, 0, false}, {XAction::key, x_key, 0, true}};
    }
    if (k->down)
      keys_.insert(x_key);
    else
      keys_.erase(x_key);
    // A release is passed on even when the key was not recorded as held.
    return std::vector<XAction>{{XAction::key, x_key, 0, k->down}};
  }
  // What remains is ReleaseAll.
  return release_all();
}

// Empties the record as it goes, so a second call in a row returns nothing.
std::vector<XAction> InputMap::release_all() {
  std::vector<XAction> out;
  for (int k : keys_) out.push_back({XAction::key, k, 0, false});
  for (int b : buttons_) out.push_back({XAction::button, b, 0, false});
  keys_.clear();
  buttons_.clear();
  return out;
}

// Tells whether the message can only let go of something this map holds. It reads the record
// without changing it; moves and wheel steps never qualify.
bool InputMap::only_releases(const ControlMessage& m) const {
  if (std::holds_alternative<ReleaseAll>(m)) return true;
  if (const auto* b = std::get_if<Button>(&m)) return !b->down && buttons_.count(b->button + 1);
  if (const auto* k = std::get_if<Key>(&m)) {
    const auto code = evdev_code(k->code);
    // The code must be tested before it is read, since an unknown key has none.
    return !k->down && code && keys_.count(*code + 8);
  }
  return false;
}

// Without this exception, a key held when its permission was withdrawn could not be let go. With
// KeyA down, its release passes; a second release is refused, as the key is no longer recorded.
// The test must come before map(), which erases that record.
std::optional<std::vector<XAction>> InputMap::admit(const ControlMessage& m, const Allows& allows) {
  if (!allows(permission_of(m)) && !only_releases(m)) return std::nullopt;
  return map(m);
}

// Frees what was pressed under a permission that no longer holds and leaves the other kind held:
// losing only "keyboard" keeps a mouse drag going. Clearing the record means that the operator's
// own later release of such a key is refused by admit().
std::vector<XAction> InputMap::release_withdrawn(const Allows& allows) {
  std::vector<XAction> out;
  if (!allows("keyboard")) {
    for (int k : keys_) out.push_back({XAction::key, k, 0, false});
    keys_.clear();
  }
  if (!allows("mouse")) {
    for (int b : buttons_) out.push_back({XAction::button, b, 0, false});
    buttons_.clear();
  }
  return out;
}

}  // namespace agent
