#include "desktop_opener.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

namespace vorna::chromium {

bool externally_openable(std::string_view url) {
  const auto starts_with = [&](std::string_view prefix) {
    return url.size() > prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), url.begin(),
                      [](char p, char c) { return p == std::tolower(static_cast<unsigned char>(c)); });
  };
  if (!starts_with("http://") && !starts_with("https://")) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

bool open_externally(const char* opener, const std::string& url) {
  // Fork twice: the middle child exits once the opener runs, so the opener is
  // nobody's child here and the host never has to reap it. A close-on-exec
  // pipe tells the middle child whether the program could be started.
  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) return false;
  const pid_t middle = fork();
  if (middle < 0) {
    close(started[0]);
    close(started[1]);
    return false;
  }
  if (middle == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) _exit(1);
    if (grandchild > 0) {
      close(started[1]);
      char failed = 0;
      _exit(read(started[0], &failed, 1) == 1 ? 1 : 0);
    }
    close(started[0]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
    }
    // Everything but the three standard streams and the report pipe closes now or at exec.
    close_range(3, static_cast<unsigned>(started[1]) - 1, 0);
    close_range(static_cast<unsigned>(started[1]) + 1, ~0U, 0);
    const char* argv[] = {opener, url.c_str(), nullptr};
    execvp(opener, const_cast<char* const*>(argv));
    const char failed = 1;
    (void)!write(started[1], &failed, 1);
    _exit(127);
  }
  close(started[0]);
  close(started[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vorna::chromium
