/*
 * Tests the choice of profile folder, its preparation on disk and the window defaults. The first
 * test passes a map in place of the environment, so the machine's own variables have no influence.
 * The second works on real folders below one temporary base and removes that base at the end.
 */
#include "window_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace vorna {
namespace {

TEST(WindowRecord, ProfileFolder) {
  const std::optional<std::string> none;
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> user_db;
    std::optional<std::filesystem::path> dir;
  } cases[] = {
      {"XDG data home", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/db", "/x/data/app.id"},
      {"home", {{"HOME", "/home/u"}}, "/db", "/home/u/.local/share/app.id"},
      {"empty XDG falls to home", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, none, "/home/u/.local/share/app.id"},
      {"relative XDG falls to home", {{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}, none, "/home/u/.local/share/app.id"},
      {"no HOME: the user database", {}, "/db/u", "/db/u/.local/share/app.id"},
      {"relative HOME: the user database", {{"HOME", "home"}}, "/db/u", "/db/u/.local/share/app.id"},
      {"nothing at all", {}, none, std::nullopt},
      {"a relative user database entry does not count", {}, "db", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto dir = resolve_profile_dir(
        "app.id",
        [&](std::string_view n) -> std::optional<std::string> {
          // A name missing from the map counts as unset, while an empty string stays a set value;
          // the rows need both cases.
          const auto it = c.env.find(std::string(n));
          return it == c.env.end() ? std::nullopt : std::optional(it->second);
        },
        c.user_db);
    EXPECT_EQ(dir, c.dir) << c.name;
  }
}

// Returns the permission bits, following links. If stat fails, the zeroed struct yields 0 besides
// the reported failure.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(WindowRecord, ProfileFoldersArePrivate) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  const auto base = std::filesystem::temp_directory_path() / ("vd-profile-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  // "share" does not exist yet, so this also covers the creation of parents.
  const auto fresh = base / "share" / "app.id";
  EXPECT_EQ(prepare_profile_dir(fresh), std::nullopt);
  EXPECT_EQ(mode_of(fresh), 0700u);

  const auto open_one = base / "open";
  std::filesystem::create_directories(open_one);
  // Set explicitly, because the mode create_directories gives depends on the umask.
  chmod(open_one.c_str(), 0755);
  EXPECT_EQ(prepare_profile_dir(open_one), std::nullopt);
  EXPECT_EQ(mode_of(open_one), 0700u);

  // Unusable folders are refused, so the caller falls back to a private one.
  const auto link = base / "link";
  // The link's target was accepted just above, so a refusal here can only come from the link
  // itself.
  std::filesystem::create_directory_symlink(open_one, link);
  EXPECT_NE(prepare_profile_dir(link), std::nullopt);
  std::ofstream(base / "file") << "x";
  EXPECT_NE(prepare_profile_dir(base / "file"), std::nullopt);
  // Giving a folder to another user normally takes root, so other users skip this part.
  if (geteuid() == 0) {
    const auto foreign = base / "foreign";
    std::filesystem::create_directories(foreign);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_NE(prepare_profile_dir(foreign), std::nullopt);
    EXPECT_NE(mode_of(foreign), 0700u);  // not ours to change either
  }

  // A copy declared outside the block, so the path can still be checked once the destructor has
  // run.
  std::filesystem::path kept;
  {
    auto temp = PrivateProfile::create(base, "app.id");
    ASSERT_TRUE(temp);
    kept = temp->dir();
    EXPECT_EQ(kept.parent_path(), base);
    EXPECT_EQ(mode_of(kept), 0700u);
    auto second = PrivateProfile::create(base, "app.id");
    EXPECT_NE(second->dir(), kept);  // never a fixed name
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  std::filesystem::remove_all(base);
}

TEST(WindowRecord, Defaults) {
  // The expected values are written out instead of built from the header's constants, so a change
  // to the product name or origin shows up here.
  const WindowRecord r;
  EXPECT_EQ(r.title, "VORNA DESK");
  EXPECT_EQ(r.start_url, "http://vorna-desk.localhost/");
  EXPECT_EQ(std::pair(r.width, r.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(r.min_width, r.min_height), std::pair(960, 600));
}

}  // namespace
}  // namespace vorna
