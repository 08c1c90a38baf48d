// What the operator's input becomes on the agent's display, and what is
// refused before it gets there: control messages and clipboard frames read
// strictly, the pixel, button, wheel and key mapping, and release-all.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace agent
