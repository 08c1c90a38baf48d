/*
 * Table tests for the decoder and the log escaper: each row holds a label, an input and the exact
 * output expected. The decoder rows go through percent_decode_lossy, which also exercises
 * utf8_lossy, since that is its last step.
 */
#include "utf8.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

struct Case {
  const char* name;
  // A std::string rather than a C string, because one row carries a NUL byte and needs its
  // explicit length.
  std::string in;
  std::string out;
};

TEST(PercentDecode, Table) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "/assets/index-a.js", "/assets/index-a.js"},
      {"escaped letters", "/assets/%69ndex-%61.js", "/assets/index-a.js"},
      {"lower and upper hex", "%2f%2F", "//"},
      {"valid two-byte", "/sess%C3%B5es", "/sessões"},
      {"lone percent", "/100%", "/100%"},
      {"percent with one digit", "/%4", "/%4"},
      {"percent with non-hex", "/%zz", "/%zz"},
      {"invalid lead byte", "/%FF", "/" + fffd},
      {"truncated sequence then ascii", "/%E2%82x", "/" + fffd + "x"},
      {"overlong encoding", "/%C0%AF", "/" + fffd + fffd},
      {"surrogate", "/%ED%A0%80", "/" + fffd + fffd + fffd},
      {"above U+10FFFF", "/%F4%90%80%80", "/" + fffd + fffd + fffd + fffd},
      {"stray continuation", "/%80a", "/" + fffd + "a"},
      {"four-byte emoji", "/%F0%9F%98%80", "/\xF0\x9F\x98\x80"},
      {"raw invalid byte", std::string("/\xFF", 2), "/" + fffd},
  };
  // A failed EXPECT does not end the loop, so the remaining rows still run; the streamed name
  // tells which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.name;
  }
}

TEST(EscapeForLog, Table) {
  const Case cases[] = {
      {"plain text stays", "sessões/a b", "sessões/a b"},
      {"line breaks cannot forge a line", "a\nAsset x\r", "a\\nAsset x\\r"},
      {"tab", "a\tb", "a\\tb"},
      {"terminal escape", "\x1b[31mred", "\\x1b[31mred"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"backslash is escaped so escapes stay unambiguous", "a\\nb", "a\\\\nb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_for_log(c.in), c.out) << c.name;
  }
}

}  // namespace
}  // namespace vorna
