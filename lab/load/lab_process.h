// A lab service process of lab_load's own: started on free ports over a state
// folder, read ready from its first line, and killed with SIGKILL (nothing
// written at exit) to be started again over the same folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lab::load {

class LabProcess {
 public:
  // Starts `program` with `args` plus --port `port` (0: a free one),
  // --control-port 0 and --state `state`; its error output goes to `log`.
  // Throws when it is not ready within `wait`.
  LabProcess(const std::string& program, const std::filesystem::path& state, const std::filesystem::path& log,
             std::vector<std::string> args, std::chrono::milliseconds wait, unsigned short port = 0);
  ~LabProcess();  // kills it when still running
  LabProcess(const LabProcess&) = delete;
  LabProcess& operator=(const LabProcess&) = delete;

  unsigned short port() const { return port_; }
  unsigned short control_port() const { return control_port_; }
  const std::string& root() const { return root_; }  // base64url of the pinned root key
  double ready_ms() const { return ready_ms_; }       // from the start to its ready line
  bool running();
  void kill9();

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  unsigned short control_port_ = 0;
  std::string root_;
  double ready_ms_ = 0;
};

}  // namespace lab::load
