// The agent's X display against an Xvfb of the test's own: the server's
// auto-repeat is off once the agent has opened it, and a request the server
// refuses is logged and counted, and the agent goes on, where Xlib's default
// handler would end the process.
#include "x_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// After the test framework: Xlib defines macros (Bool, None) that its names use.
#include <X11/Xlib.h>

namespace agent {
namespace {

// An Xvfb on the first free display number, stopped at the end.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      // It goes with the test, even one Xlib ends, and holds none of its output.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR);
      for (int i = 0; i < 3; ++i) dup2(null, i);
      close(fds[0]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
             nullptr);
      _exit(127);
    }
    close(fds[1]);
    // Its number and a newline, written apart: closing before the newline would kill it (SIGPIPE).
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && number.size() < 8 && poll(&ready, 1, 10'000) == 1 && read(fds[0], &c, 1) == 1 &&
           c != '\n')
      number += c;
    if (c == '\n' && !number.empty()) name_ = std::string(":").append(number);
    close(fds[0]);
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }  // empty when it did not start

 private:
  pid_t pid_ = -1;
  std::string name_;
};

TEST(XDisplay, AnXErrorIsLoggedAndCountedAndTheAgentGoesOn) {
  Xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb did not start";
  XDisplay display(server.name());
  const long before = XDisplay::errors();
  display.apply({{XAction::key, 7, 0, true}});  // below the smallest key code: BadValue
  display.sync();
  EXPECT_EQ(XDisplay::errors(), before + 1);
  display.apply({{XAction::motion, 10, 20}, {XAction::button, 1, 0, true}, {XAction::button, 1, 0, false}});
  display.sync();
  EXPECT_EQ(XDisplay::errors(), before + 1);
}

// Repetition is the operator's: the server repeats no key of its own, so a
// late or lost key-up types nothing more.
TEST(XDisplay, TurnsTheServersAutoRepeatOff) {
  Xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb did not start";
  Display* other = XOpenDisplay(server.name().c_str());
  ASSERT_NE(other, nullptr);
  const auto auto_repeat = [other] {
    XKeyboardState state{};
    XGetKeyboardControl(other, &state);
    return state.global_auto_repeat;
  };
  EXPECT_EQ(auto_repeat(), AutoRepeatModeOn);  // the server's default
  XDisplay display(server.name());
  EXPECT_EQ(auto_repeat(), AutoRepeatModeOff);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace agent
