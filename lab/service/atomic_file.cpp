#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lab {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

void write_atomically(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  // One temporary name per target: the callers write a given file under one mutex.
  const std::filesystem::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) fail("write", temp);
  ::fchmod(fd, mode);  // a leftover temporary file of looser mode is not kept as it was
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      fail("write", temp);
    }
    done += static_cast<std::size_t>(n);
  }
  // Without the sync a crash after the rename could leave an empty file under the old name.
  if (::fsync(fd) != 0) {
    ::close(fd);
    fail("sync", temp);
  }
  if (::close(fd) != 0) fail("write", temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("replace", path);
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail("open", folder);
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  if (!synced) fail("sync", folder);
}

}  // namespace lab
