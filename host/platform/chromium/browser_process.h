// The browser as a child process, driven over --remote-debugging-pipe: it reads
// commands on its fd 3 and writes answers and events on its fd 4.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vorna::chromium {

// How the browser ended, from its wait status: std::nullopt for a clean exit,
// else the reason (killed by a signal, a non-zero exit, not observable).
std::optional<std::string> browser_end_failure(int wait_status);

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
