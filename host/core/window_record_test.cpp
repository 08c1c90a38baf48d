#include "window_record.h"

#include <gtest/gtest.h>

#include <map>

namespace vorna {
namespace {

TEST(WindowRecord, ProfileFolder) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    const char* dir;
    bool fallback;
  } cases[] = {
      {"XDG data home", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/app.id", false},
      {"home", {{"HOME", "/home/u"}}, "/home/u/.local/share/app.id", false},
      {"empty XDG falls to home", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.id", false},
      {"relative XDG falls to home", {{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.id", false},
      {"neither", {}, "/tmp/t/app.id-profile", true},
      {"relative home", {{"HOME", "home"}}, "/tmp/t/app.id-profile", true},
  };
  for (const auto& c : cases) {
    const auto choice = resolve_profile_dir(
        "app.id",
        [&](std::string_view n) -> std::optional<std::string> {
          const auto it = c.env.find(std::string(n));
          return it == c.env.end() ? std::nullopt : std::optional(it->second);
        },
        "/tmp/t");
    EXPECT_EQ(choice.dir, c.dir) << c.name;
    EXPECT_EQ(choice.fallback, c.fallback) << c.name;
  }
}

TEST(WindowRecord, Defaults) {
  const WindowRecord r;
  EXPECT_EQ(r.title, "VORNA DESK");
  EXPECT_EQ(r.start_url, "http://vorna-desk.localhost/");
  EXPECT_EQ(std::pair(r.width, r.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(r.min_width, r.min_height), std::pair(960, 600));
}

}  // namespace
}  // namespace vorna
