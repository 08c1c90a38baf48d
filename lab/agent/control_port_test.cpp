// The control port out of file descriptors: it must wait for one to come
// free, not retry the accept at once and spin the agent's only thread.
#include "control_port.h"

#include <boost/asio/ip/tcp.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <vector>

namespace agent {
namespace {

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// In a child of its own, so the lowered limit stays there: its port goes up
// the pipe, then it serves for a second; it exits 0 when it used at most
// 0.3 s of processor time meanwhile, 2 when it could not start.
[[noreturn]] void serve_with_few_descriptors(int port_pipe) {
  boost::asio::io_context io;
  ControlPort port(io, 0, [](const Request&) { return Response{}; });
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) ::_exit(2);
  ::close(probe);
  const rlimit few{static_cast<rlim_t>(probe + 2), static_cast<rlim_t>(probe + 2)};  // two connections
  const unsigned short number = port.port();
  if (::setrlimit(RLIMIT_NOFILE, &few) != 0 || ::write(port_pipe, &number, sizeof number) != sizeof number) ::_exit(2);
  const double start = cpu_seconds();
  io.run_for(std::chrono::seconds(1));
  ::_exit(cpu_seconds() - start <= 0.3 ? 0 : 1);
}

TEST(ControlPort, WaitsForADescriptorInsteadOfSpinning) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    serve_with_few_descriptors(pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  unsigned short port = 0;
  ASSERT_EQ(::read(pipe_fds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(pipe_fds[0]);
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> clients;  // more than it may accept: the rest wait in its backlog
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back(io).connect({boost::asio::ip::address_v4::loopback(), port});
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  clients.clear();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it spun on the failing accept; 2: it could not start";
}

}  // namespace
}  // namespace agent
