// A blocking TCP client for the socket tests and the benchmark: it sends raw
// bytes and watches what comes back, and when the server closes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lab {

class SocketClient {
 public:
  explicit SocketClient(unsigned short port);  // on 127.0.0.1; throws when it cannot connect
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // Failures are ignored: the server may have closed already.
  void send(std::string_view data);
  // What arrived until `marker` came, the server closed, or `wait` passed.
  std::string read_until(std::string_view marker, std::chrono::milliseconds wait);
  // Whether the server closes (or resets) the connection within `wait`; what
  // arrives meanwhile is dropped.
  bool closed_within(std::chrono::milliseconds wait);

 private:
  // Waits for data up to `deadline`: false on time-out or close (then closed_ is set).
  bool receive(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

}  // namespace lab
