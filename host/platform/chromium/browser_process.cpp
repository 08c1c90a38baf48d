/*
 * Runs the browser as a child that talks to the host over two pipes and later tells how it ended.
 * launch() sets the pid and the two host-side descriptors that the other methods share. wait()
 * closes those descriptors and reaps the child, and its result can go to browser_end_failure() to
 * be put into words. The destructor ends and reaps a child that wait() has not yet collected.
 */
#include "browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vorna::chromium {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool BrowserProcess::launch(const std::string& executable, const std::vector<std::string>& args,
                            std::string& error) {
  int commands[2], events[2], exec_status[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0 ||
      pipe2(exec_status, O_CLOEXEC) != 0) {
    error = std::string("cannot create pipes: ") + std::strerror(errno);
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) {
    error = std::string("cannot fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // Child: only async-signal-safe calls from here on. Move the pipe ends
    // above 4 first so the dup2 calls below cannot clobber each other.
    const int cmd = fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    const int evt = fcntl(events[1], F_DUPFD_CLOEXEC, 10);
    // The browser must not outlive the host, even when the host is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null_fd = open("/dev/null", O_RDWR);
    // dup2 leaves close-on-exec off on its target, so 3 and 4 survive execv while the O_CLOEXEC
    // originals close there.
    if (cmd < 0 || evt < 0 || dup2(cmd, 3) < 0 || dup2(evt, 4) < 0) _exit(127);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    execv(executable.c_str(), argv.data());
    const int code = errno;
    (void)!write(exec_status[1], &code, sizeof code);
    _exit(127);
  }
  ::close(commands[0]);
  ::close(events[1]);
  ::close(exec_status[1]);
  to_browser_ = commands[1];
  from_browser_ = events[0];

  int code = 0;
  ssize_t n;
  do {
    // Blocks until the child writes its errno or the write end closes, as a successful exec makes
    // it do. The parent's own copy has to be closed before this, or end of file would never come.
    n = read(exec_status[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  ::close(exec_status[0]);
  if (n == sizeof code) {
    error = "cannot start the browser " + executable + ": " + std::strerror(code);
    // Reaps the child that could not exec and resets the pid and both descriptors.
    wait();
    return false;
  }
  return true;
}

std::optional<std::string> browser_end_failure(int wait_status) {
  if (wait_status == -1) return "the browser's end could not be observed";
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    const char* name = sigabbrev_np(sig);
    return "the browser was ended by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : "");
  }
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
    return "the browser exited with code " + std::to_string(WEXITSTATUS(wait_status));
  }
  return std::nullopt;
}

int BrowserProcess::wait() {
  // Closed before blocking, so a browser reading commands sees end of file while the host waits.
  close_fd(to_browser_);
  close_fd(from_browser_);
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  pid_ = -1;
  return r < 0 ? -1 : status;
}

void BrowserProcess::kill_now() {
  // The guard matters: kill() with pid -1 would signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

BrowserProcess::~BrowserProcess() {
  if (pid_ > 0) {
    kill_now();
    wait();
  }
}

}  // namespace vorna::chromium
