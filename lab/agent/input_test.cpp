// What the operator's input becomes on the agent's display, and what is
// refused before it gets there: control messages and clipboard frames read
// strictly, the pixel, button, wheel and key mapping, and release-all.
#include <gtest/gtest.h>

#include <set>

#include "control_message.h"
#include "input_map.h"

namespace agent {
namespace {

using A = XAction;

TEST(ControlMessage, WellFormedMessagesReadBack) {
  const struct {
    const char* text;
    const char* permission;
  } cases[] = {
      {R"({"t":"m","seq":1,"x":0.5,"y":0.25})", "mouse"},
      {R"({"t":"m","seq":9007199254740991,"x":1.0,"y":0.0})", "mouse"},
      {R"({"t":"m","seq":0,"x":1e-7,"y":2.5e-7})", "mouse"},
      {R"({"t":"m","seq":2,"x":-0.0,"y":0.00001})", "mouse"},
      {R"({"t":"b","down":true,"b":"2"})", "mouse"},
      {R"({"t":"w","dx":0,"dy":-1})", "mouse"},
      {R"({"t":"k","down":false,"code":"KeyA"})", "keyboard"},
      {R"({"t":"r"})", ""},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto m = read_control(c.text, why);
    ASSERT_TRUE(m) << c.text << ": " << why;
    EXPECT_EQ(permission_of(*m), c.permission) << c.text;
  }
}

TEST(ControlMessage, AnythingElseIsRefused) {
  const char* cases[] = {
      "", "not json", "[1]", R"({"t":"z"})",
      R"({"seq":1,"t":"m","x":0.5,"y":0.5})",             // t not first
      R"({"t":"m","x":0.5,"seq":1,"y":0.5})",             // members out of order
      R"({"t":"m","seq":1,"x":0.5})",                     // one missing
      R"({"t":"r","extra":1})",                           // one too many
      R"({"t":"m","seq":-1,"x":0.5,"y":0.5})",            // seq below 0
      R"({"t":"m","seq":9007199254740992,"x":0,"y":0})",  // seq above 2^53 − 1
      R"({"t":"m","seq":1,"x":1.5,"y":0.5})",             // outside the picture
      R"({"t":"m","seq":1,"x":-0.1,"y":0.5})", R"({"t":"m","seq":1,"x":"0.5","y":0.5})",
      R"({"t":"b","down":true,"b":2})",  // the button travels as text
      R"({"t":"b","down":true,"b":"3"})", R"({"t":"b","down":1,"b":"0"})", R"({"t":"w","dx":0.5,"dy":0})",
      R"({"t":"w","dx":0,"dy":2147483648})",  // beyond 32 bits
      R"({"t":"w","dx":0,"dy":101})",         // within 32 bits, but past the agent's own limit
      R"({"t":"k","down":true,"code":7})",
      // Well-formed JSON, but not the one text the message has:
      R"({ "t":"r"})", R"({"t":"b","down":true,"b":"2"} )",
      R"({"t":"m","seq":1,"x":1,"y":0.5})",           // a coordinate without a point
      R"({"t":"m","seq":1,"x":0.5,"y":1E-7})",        // an upper-case exponent
      R"({"t":"m","seq":1,"x":0.5,"y":1e-07})",       // a padded one
      R"({"t":"m","seq":01,"x":0.5,"y":0.5})",        // a padded seq
      R"({"t":"k","down":true,"code":"Key\u0041"})",  // an escape where none is needed
  };
  for (const char* text : cases) {
    std::string why;
    EXPECT_FALSE(read_control(text, why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
  std::string why;
  EXPECT_FALSE(read_control(R"({"t":"k","down":true,"code":")" + std::string(1100, 'a') + "\"}", why));
}

TEST(ClipboardFrame, OnlyTypeOneWithUtf8TextWithinOneMessage) {
  const struct {
    std::string frame;
    const char* text;  // nullptr: refused
  } cases[] = {
      {std::string("\x01"
                   "abc",
                   4),
       "abc"},
      {std::string("\x01", 1), ""},
      {std::string("\x01"
                   "ol\xc3\xa1",
                   5),
       "ol\xc3\xa1"},
      {std::string("\x02"
                   "abc",
                   4),
       nullptr},
      {"", nullptr},
      {std::string("\x01"
                   "\xc3",
                   2),
       nullptr},  // cut in the middle of a character
      {std::string("\x01"
                   "\xed\xa0\x80",
                   4),
       nullptr},  // a surrogate
      {std::string("\x01") + std::string(65534, 'a'), "max"},
      {std::string("\x01") + std::string(65535, 'a'), nullptr},  // what a first piece of a longer one is
  };
  for (const auto& c : cases) {
    std::string why;
    const auto text = read_clipboard(c.frame, why);
    EXPECT_EQ(text.has_value(), c.text != nullptr) << c.frame.size() << " bytes: " << why;
    if (text && std::string(c.text) != "max") EXPECT_EQ(*text, c.text);
  }
}

TEST(InputMap, PointerButtonsWheelAndKeys) {
  const struct {
    const char* name;
    ControlMessage message;
    std::vector<A> actions;
  } cases[] = {
      {"top left", Move{1, 0.0, 0.0}, {{A::motion, 0, 0}}},
      {"middle", Move{1, 0.5, 0.5}, {{A::motion, 640, 360}}},
      {"right and bottom edges stay on the screen", Move{1, 1.0, 1.0}, {{A::motion, 1279, 719}}},
      {"floors", Move{1, 0.99999, 0.00139}, {{A::motion, 1279, 1}}},
      {"nine tenths of a pixel is still the first", Move{1, 0.0007, 0.0013}, {{A::motion, 0, 0}}},
      {"main button", Button{true, 0}, {{A::button, 1, 0, true}}},
      {"auxiliary button", Button{true, 1}, {{A::button, 2, 0, true}}},
      {"secondary button up", Button{false, 2}, {{A::button, 3, 0, false}}},
      {"wheel down",
       Wheel{0, -2},
       {{A::button, 5, 0, true},
        {A::button, 5, 0, false},
        {A::button, 5, 0, true},
        {A::button, 5, 0, false}}},
      {"wheel up", Wheel{0, 1}, {{A::button, 4, 0, true}, {A::button, 4, 0, false}}},
      {"wheel right", Wheel{1, 0}, {{A::button, 7, 0, true}, {A::button, 7, 0, false}}},
      {"wheel left", Wheel{-1, 0}, {{A::button, 6, 0, true}, {A::button, 6, 0, false}}},
      {"no steps", Wheel{0, 0}, {}},
      {"KeyA", Key{true, "KeyA"}, {{A::key, 38, 0, true}}},
      {"Enter", Key{false, "Enter"}, {{A::key, 36, 0, false}}},
      {"Escape", Key{true, "Escape"}, {{A::key, 9, 0, true}}},
      {"ShiftLeft", Key{true, "ShiftLeft"}, {{A::key, 50, 0, true}}},
      {"ArrowUp", Key{true, "ArrowUp"}, {{A::key, 111, 0, true}}},
      {"Digit1", Key{true, "Digit1"}, {{A::key, 10, 0, true}}},
      {"Space", Key{true, "Space"}, {{A::key, 65, 0, true}}},
  };
  for (const auto& c : cases) {
    InputMap map(1280, 720);
    const auto got = map.map(c.message);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.actions) << c.name;
  }
  InputMap map(1280, 720);
  EXPECT_FALSE(map.map(Key{true, "KeyÇ"}));
  EXPECT_FALSE(map.map(Key{true, "Fn"}));
}

TEST(InputMap, ReleaseAllLetsGoOfWhatIsHeldAndOnlyThat) {
  InputMap map(1280, 720);
  for (const ControlMessage& m :
       std::vector<ControlMessage>{Key{true, "ShiftLeft"}, Key{true, "KeyA"}, Key{false, "KeyA"},
                                   Button{true, 0}, Button{true, 2}, Button{false, 2}}) {
    map.map(m);
  }
  EXPECT_EQ(*map.map(ReleaseAll{}), (std::vector<A>{{A::key, 50, 0, false}, {A::button, 1, 0, false}}));
  EXPECT_EQ(*map.map(ReleaseAll{}), std::vector<A>{});
}

TEST(InputMap, AKeyDownOfAHeldKeyIsARepeat) {
  const struct {
    const char* name;
    std::vector<ControlMessage> before;
    ControlMessage message;
    std::vector<A> actions;
  } cases[] = {
      {"a letter is let go and pressed again",
       {Key{true, "KeyA"}},
       Key{true, "KeyA"},
       {{A::key, 38, 0, false}, {A::key, 38, 0, true}}},
      {"so is Enter",
       {Key{true, "Enter"}},
       Key{true, "Enter"},
       {{A::key, 36, 0, false}, {A::key, 36, 0, true}}},
      {"an arrow under a held Shift",
       {Key{true, "ShiftLeft"}, Key{true, "ArrowUp"}},
       Key{true, "ArrowUp"},
       {{A::key, 111, 0, false}, {A::key, 111, 0, true}}},
      {"a press beside a held key is a plain press",
       {Key{true, "ShiftLeft"}},
       Key{true, "KeyA"},
       {{A::key, 38, 0, true}}},
      {"a press after the key-up is a plain press",
       {Key{true, "KeyA"}, Key{false, "KeyA"}},
       Key{true, "KeyA"},
       {{A::key, 38, 0, true}}},
  };
  for (const auto& c : cases) {
    InputMap map(1280, 720);
    for (const auto& m : c.before) map.map(m);
    const auto got = map.map(c.message);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.actions) << c.name;
  }
  // A modifier or lock only stays held, acted on with nothing to do.
  for (const char* code : {"ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight",
                           "MetaLeft", "MetaRight", "CapsLock", "NumLock", "ScrollLock"}) {
    InputMap map(1280, 720);
    map.map(Key{true, code});
    EXPECT_EQ(map.map(Key{true, code}), std::vector<A>{}) << code;
    EXPECT_EQ(map.release_all(), (std::vector<A>{{A::key, *evdev_code(code) + 8, 0, false}})) << code;
  }
}

// A key-down of a held key is the only repeat there is: one press types once
// however long it is held, and each repeat once more. Checked against a server
// that, like an X server with auto-repeat off, ignores a press of a key it
// holds; what the agent lets go of at the end is what that server holds.
TEST(InputMap, OnePressTypesOnceAndEachRepeatOnceMore) {
  const auto repeated = [](const char* code, int repeats, bool up) {
    std::vector<ControlMessage> out(static_cast<std::size_t>(repeats) + 1, Key{true, code});
    if (up) out.push_back(Key{false, code});
    return out;
  };
  const auto then = [](std::vector<ControlMessage> a, const std::vector<ControlMessage>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* name;
    std::vector<ControlMessage> messages;
    int key;      // X key code
    int presses;  // of that key, as the server takes them
  } cases[] = {
      {"held without repeats", repeated("KeyA", 0, true), 38, 1},
      {"30 repeats", repeated("KeyA", 30, true), 38, 31},
      {"30 repeats and the key-up lost", repeated("KeyA", 30, false), 38, 31},
      {"a modifier's repeats", repeated("ShiftLeft", 30, true), 50, 1},
      {"a lock's repeats toggle it once", repeated("CapsLock", 30, true), 66, 1},
      {"twice, apart", then(repeated("KeyA", 2, true), repeated("KeyA", 0, true)), 38, 4},
      {"a letter repeating under Shift", then({Key{true, "ShiftLeft"}}, repeated("KeyA", 5, true)), 38, 6},
      {"Shift under a repeating letter", then({Key{true, "ShiftLeft"}}, repeated("KeyA", 5, true)), 50, 1},
  };
  for (const auto& c : cases) {
    InputMap map(1280, 720);
    std::set<int> down;  // as the server holds them
    int presses = 0;
    const auto serve = [&](const std::vector<A>& actions) {
      for (const auto& a : actions) {
        if (a.kind != A::key) continue;
        if (!a.down)
          down.erase(a.a);
        else if (down.insert(a.a).second && a.a == c.key)
          ++presses;
      }
    };
    for (const auto& m : c.messages) serve(*map.map(m));
    EXPECT_EQ(presses, c.presses) << c.name;
    std::vector<A> release;
    for (int k : down) release.push_back({A::key, k, 0, false});
    EXPECT_EQ(map.release_all(), release) << c.name;
  }
}

TEST(InputMap, ARepeatIsAPressAndNeedsTheKeyboard) {
  const struct {
    const char* name;
    const char* held;
    bool keyboard;
    ControlMessage message;
    std::optional<std::vector<A>> actions;  // std::nullopt: refused
  } cases[] = {
      {"a letter's repeat", "KeyA", true, Key{true, "KeyA"},
       std::vector<A>{{A::key, 38, 0, false}, {A::key, 38, 0, true}}},
      {"a modifier's repeat", "ShiftLeft", true, Key{true, "ShiftLeft"}, std::vector<A>{}},
      {"a letter's repeat without the keyboard", "KeyA", false, Key{true, "KeyA"}, std::nullopt},
      {"a modifier's repeat without the keyboard", "ShiftLeft", false, Key{true, "ShiftLeft"}, std::nullopt},
      {"the key-up without the keyboard", "KeyA", false, Key{false, "KeyA"},
       std::vector<A>{{A::key, 38, 0, false}}},
  };
  for (const auto& c : cases) {
    InputMap map(1280, 720);
    bool keyboard = true;
    const Allows allows = [&](const std::string& p) { return p != "keyboard" || keyboard; };
    ASSERT_TRUE(map.admit(Key{true, c.held}, allows)) << c.name;
    keyboard = c.keyboard;
    EXPECT_EQ(map.admit(c.message, allows), c.actions) << c.name;
    // The key stays held unless the message let it go, and goes once with the keyboard.
    keyboard = false;
    const bool let_go = c.actions && !std::get<Key>(c.message).down;
    const std::vector<A> still_held{{A::key, *evdev_code(c.held) + 8, 0, false}};
    EXPECT_EQ(map.release_withdrawn(allows), let_go ? std::vector<A>{} : still_held) << c.name;
  }
}

}  // namespace
}  // namespace agent
