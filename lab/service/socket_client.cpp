/*
 * Runs one loopback TCP connection, from connect to close, over a single descriptor. Both
 * read_until and closed_within turn their wait into one fixed deadline and loop on receive, which
 * appends to the shared buffer and sets closed_ once the peer is gone. Sending touches neither the
 * buffer nor that flag.
 */
#include "socket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace lab {

SocketClient::SocketClient(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and the destructor does not run when a constructor throws, so the
    // descriptor is closed here.
    const int error = errno;
    ::close(fd_);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
}

SocketClient::~SocketClient() { ::close(fd_); }

void SocketClient::send(std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool SocketClient::receive(std::chrono::steady_clock::time_point deadline) {
  if (closed_) return false;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd p{fd_, POLLIN, 0};
  // A negative timeout would make poll wait forever; clamped to 0, it still picks up data that has
  // already arrived.
  if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
  char buffer[4096];
  const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    closed_ = true;  // an orderly close or a reset
    return false;
  }
  received_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string SocketClient::read_until(std::string_view marker, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Searches the whole buffer each round, so a marker split between two reads is found.
  while (received_.find(marker) == std::string::npos && receive(deadline)) {
  }
  return std::exchange(received_, {});
}

bool SocketClient::closed_within(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (receive(deadline)) received_.clear();
  return closed_;
}

}  // namespace lab
