// A blocking WebSocket client for the lab's tests and benchmarks: it opens a
// connection (over TLS or not) to 127.0.0.1, offers a subprotocol, and reads
// with time limits.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lab {

class WsClient {
 public:
  // Opens `path` with Host and SNI api.lab.localhost, offering `subprotocol`
  // (none when empty). Throws when the connection or the upgrade fails; the
  // message then starts with the HTTP status of a refused upgrade.
  WsClient(unsigned short port, const std::string& path, bool tls = false,
           const std::string& subprotocol = "vorna-desk.f5.v1");
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  const std::string& subprotocol() const;                   // what the server selected
  void send(const std::string& data, bool binary = false);  // failures are ignored
  // The next message, or std::nullopt when none came within `wait` or the
  // connection ended (closed() then tells how).
  std::optional<std::string> read(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  bool last_binary() const;
  // The server's close code once the connection has ended (1006 without a
  // close frame), waiting up to `wait` and dropping messages meanwhile.
  std::optional<int> closed(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  void close(int code = 1000);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lab
