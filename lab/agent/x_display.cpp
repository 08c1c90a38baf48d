#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace agent {
namespace {

std::atomic<long> x_errors{0};

// An X protocol error (say, a request the server refuses) is logged and the
// agent goes on; Xlib's default handler would exit the process.
int on_x_error(Display* display, XErrorEvent* e) {
  char text[128] = {};
  XGetErrorText(display, e->error_code, text, sizeof text);
  std::cerr << "vorna-agent: X error " << static_cast<int>(e->error_code) << " (" << text << ") on request "
            << static_cast<int>(e->request_code) << '.' << static_cast<int>(e->minor_code) << '\n';
  ++x_errors;
  return 0;
}

}  // namespace

long XDisplay::errors() { return x_errors.load(); }

void XDisplay::sync() { XSync(display_, False); }

XDisplay::XDisplay(std::string name) : name_(std::move(name)) {
  XSetErrorHandler(on_x_error);
  display_ = XOpenDisplay(name_.c_str());
  if (!display_) throw std::runtime_error("cannot open the display " + name_);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    XCloseDisplay(display_);
    throw std::runtime_error("the display " + name_ + " has no XTest");
  }
  // Repetition comes from the operator's key-downs (see InputMap); the server's
  // own would go on typing after a late or lost key-up. The setting is the whole
  // server's, and the server is the agent's alone: nothing to restore.
  XAutoRepeatOff(display_);
  XFlush(display_);
  width_ = DisplayWidth(display_, DefaultScreen(display_));
  height_ = DisplayHeight(display_, DefaultScreen(display_));
}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(display_);
}

double XDisplay::apply(const std::vector<XAction>& actions) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  for (const auto& a : actions) {
    switch (a.kind) {
      case XAction::motion:
        XTestFakeMotionEvent(display_, DefaultScreen(display_), a.a, a.b, CurrentTime);
        break;
      case XAction::button:
        XTestFakeButtonEvent(display_, static_cast<unsigned>(a.a), a.down, CurrentTime);
        break;
      case XAction::key:
        XTestFakeKeyEvent(display_, static_cast<unsigned>(a.a), a.down, CurrentTime);
        break;
    }
  }
  XFlush(display_);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool XDisplay::set_clipboard(const std::string& text) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The selection outlives this call: it must hold none of the agent's sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string display = "DISPLAY=" + name_;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(display.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>("xclip"), const_cast<char*>("-selection"), const_cast<char*>("clipboard"),
                  const_cast<char*>("-in"), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "xclip", &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (spawned != 0) {
    close(in[1]);
    return false;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(in[1], text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(in[1]);
  // xclip forks a process that serves the selection and then returns.
  int status = 0;
  waitpid(pid, &status, 0);
  return written == text.size() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace agent
