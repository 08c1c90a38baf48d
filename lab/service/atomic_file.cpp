#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
  // A new file of a random name beside the target (O_EXCL): never an old one, nor
  // one a link leads to, and two writers never share it.
  std::string name = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fail("write beside", path);
  const std::filesystem::path temp = name;
  // On every failure the temporary file goes, keeping the failure's errno.
  const auto give_up = [&](const std::string& what, const std::filesystem::path& which, bool open) {
    const int error = errno;
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    errno = error;
    fail(what, which);
  };
  if (::fchmod(fd, mode) != 0) give_up("set the mode of", temp, true);
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) give_up("write", temp, true);
    done += static_cast<std::size_t>(n);
  }
  // Without the sync a crash after the rename could leave an empty file under the old name.
  if (::fsync(fd) != 0) give_up("sync", temp, true);
  if (::close(fd) != 0) give_up("write", temp, false);
  if (::rename(temp.c_str(), path.c_str()) != 0) give_up("replace", path, false);
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail("open", folder);
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  if (!synced) fail("sync", folder);
}

}  // namespace lab
