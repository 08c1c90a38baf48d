/*
 * Checks which addresses may be handed to the desktop and how the opener program is started. A
 * small shell script stands in for the opener and reports through a file, because a detached
 * process cannot be waited for.
 */
#include "desktop_opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorna::chromium {
namespace {

TEST(DesktopOpener, HandsOutWebAddressesOnly) {
  const struct {
    const char* url;
    bool openable;
  } cases[] = {
      {"https://vorna.com.br/pt/termos/", true},
      {"HTTP://example.com/", true},
      {"http://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://host/share", false},
      {"/home/user/run.desktop", false},
      {"-https://example.com/", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--x", false},
      {"https://example.com/\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(externally_openable(c.url), c.openable) << c.url;
}

// The opener gets the address as its one argument, and none of the host's
// descriptors: a browser it starts must not keep the debugging pipe open.
TEST(DesktopOpener, StartsTheOpenerDetachedWithTheAddressAlone) {
  const auto dir = std::filesystem::temp_directory_path() / ("vd-opener-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto stub = dir / "opener";
  const auto out = dir / "out";
  const int held = open("/dev/null", O_RDONLY);  // a descriptor the host holds, not marked close-on-exec
  ASSERT_GE(held, 3);
  // The script reports its argument count, its first argument and whether the held descriptor
  // exists in it. It writes to a temporary name and renames, so the file appears only when
  // complete; streaming a path also quotes it for the shell.
  std::ofstream(stub) << "#!/bin/sh\nheld=kept; [ -e /proc/$$/fd/" << held << " ] || held=closed\n"
                      << "printf '%s|%s|%s' \"$#\" \"$1\" $held > " << out << ".tmp\nmv " << out << ".tmp " << out
                      << "\n";
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);

  ASSERT_TRUE(open_externally(stub.c_str(), "https://example.com/a?b=1&c=2"));
  // open_externally() returns once the script has started, not when it is done, so allow about two
  // seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(text.str(), "1|https://example.com/a?b=1&c=2|closed");
  EXPECT_FALSE(open_externally((dir / "missing").c_str(), "https://example.com/"));
  close(held);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorna::chromium
