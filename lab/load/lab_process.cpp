/*
 * Starts a lab as a child process, waits on a pipe for its ready line and later kills it. The
 * constructor gives an object only once that line has been parsed into the ports and the root key;
 * when the wait or the parsing fails, the child is killed and reaped before the exception leaves.
 * pid_ ties the methods together: above zero there is a child still to reap, -1 means nothing is
 * left to signal.
 */
#include "lab_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace lab::load {

LabProcess::LabProcess(const std::string& program, const std::filesystem::path& state,
                       const std::filesystem::path& log, std::vector<std::string> args,
                       std::chrono::milliseconds wait, unsigned short port) {
  const auto start = std::chrono::steady_clock::now();
  args.insert(args.end(), {"--port", std::to_string(port), "--control-port", "0", "--state", state.string()});
  int out[2];
  // Both ends close at exec, but the copy that dup2 puts on descriptor 1 does not carry the flag,
  // so the lab keeps just its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + program);
  if (pid_ == 0) {
    // The lab dies with lab_load, however lab_load ends; it may have died already.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) ::_exit(127);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out[1], 1);
    if (err >= 0) ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  const auto deadline = start + wait;
  while (line.find('\n') == std::string::npos) {
    // Taken anew on each pass, so output arriving in pieces cannot stretch the wait: with 10 s
    // allowed and 3 s gone, poll gets at most 7000 ms. A lab that exits early ends the wait
    // sooner, because the parent has closed its own write end and read then returns 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    char buffer[512];
    ssize_t n = 0;
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
        (n = ::read(out[0], buffer, sizeof buffer)) <= 0) {
      ::close(out[0]);
      kill9();
      throw std::runtime_error("the lab did not get ready (see " + log.string() + ")");
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);  // it prints one line only
  ready_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  try {
    const auto ready = nlohmann::json::parse(line.substr(0, line.find('\n')));
    port_ = ready.at("port").get<unsigned short>();
    control_port_ = ready.at("control_port").get<unsigned short>();
    root_ = ready.at("root").get<std::string>();
  } catch (...) {
    kill9();  // the destructor does not run for a constructor that throws
    throw;
  }
}

LabProcess::~LabProcess() { kill9(); }

bool LabProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  // The child has been reaped by now and its number may be reused; clearing it keeps kill9() from
  // signalling some other process.
  pid_ = -1;
  return false;
}

void LabProcess::kill9() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace lab::load
