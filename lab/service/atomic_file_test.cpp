/*
 * Exercises write_atomically against real files in a scratch folder that the fixture makes and
 * removes around each test. The checks look at what is left on disk: content, permission bits and
 * the number of entries in the folder, since a stray temporary file would show up as a second
 * entry. One test covers replacement, one a rename that fails, one a planted link.
 */
#include "atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace lab {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failed stat leaves the zeroed struct, so the result is 0 and a comparison with 0600 fails.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("vorna-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeWithItsModeAndLeavesNoTemporaryFile) {
  const struct {
    const char* name;
    const char* before;  // null: no file yet
    mode_t before_mode;
  } cases[] = {
      {"a new file", nullptr, 0},
      {"over a readable older file", "old text, longer than the new one", 0644},
      {"over an empty file", "", 0600},
  };
  for (const auto& c : cases) {
    const auto path = dir / "state.json";
    fs::remove(path);
    // Null and the empty string differ here: null leaves no file, "" creates one of zero bytes.
    if (c.before) {
      std::ofstream(path) << c.before;
      fs::permissions(path, static_cast<fs::perms>(c.before_mode));
    }
    write_atomically(path, "{\"new\":1}");
    EXPECT_EQ(read(path), "{\"new\":1}") << c.name;
    EXPECT_EQ(mode_of(path), 0600u) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << c.name;
  }
}

// A write that fails leaves no temporary file behind, and the old file whole.
TEST_F(AtomicFileTest, AFailedWriteLeavesNoTemporaryFile) {
  // The rename is the step that fails, after the temporary file was written in full, so its
  // removal is what gets tested.
  fs::create_directories(dir / "taken" / "inside");  // a folder can't be replaced by a file
  EXPECT_THROW(write_atomically(dir / "taken", "text"), std::runtime_error);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
}

// A link planted at a guessable temporary name is never written through.
TEST_F(AtomicFileTest, ALinkAtTheTemporaryNameIsNotFollowed) {
  const auto target = dir / "elsewhere";
  std::ofstream(target) << "untouched";
  fs::create_symlink(target, dir / "state.json.tmp");
  write_atomically(dir / "state.json", "secret");
  EXPECT_EQ(read(target), "untouched");
  EXPECT_EQ(read(dir / "state.json"), "secret");
}

}  // namespace
}  // namespace lab
