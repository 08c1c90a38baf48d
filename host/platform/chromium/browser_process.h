// The browser as a child process, driven over --remote-debugging-pipe: it reads
// commands on its fd 3 and writes answers and events on its fd 4.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorna::chromium {

class BrowserProcess {
 public:
  // Starts `executable` with `args`; on failure returns false and sets `error`.
  bool launch(const std::string& executable, const std::vector<std::string>& args, std::string& error);
  ~BrowserProcess();

  int to_browser() const { return to_browser_; }
  int from_browser() const { return from_browser_; }
  // Waits for the process to end; returns its exit status (or -1).
  int wait();
  void kill_now();

 private:
  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
};

}  // namespace vorna::chromium
