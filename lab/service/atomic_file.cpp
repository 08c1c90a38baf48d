#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  // From here the new text is what every reader sees: a failure now must not
  // read as "nothing was written", or a caller would undo in memory what the
  // file already holds. Only its survival of a power loss is at stake.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int error = dir < 0 ? errno : ::fsync(dir) != 0 ? errno : 0;
  if (dir >= 0) ::close(dir);
  if (error != 0) {
    std::fprintf(stderr, "vorna-lab: %s replaced, but its folder could not be synced: %s\n", path.c_str(),
                 std::strerror(error));
  }
}

}  // namespace lab
