// A blocking TLS client for lab_load: it connects to 127.0.0.1 with the lab's
// host name as SNI (the lab's certificate is its own, so it is not checked),
// sends raw bytes and reads what comes back within deadlines, so slow,
// oversized and malformed requests can be sent as a hostile peer would.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace lab::load {

class TlsConn {
 public:
  // Throws std::runtime_error when the connection or the handshake fails within `wait`.
  TlsConn(unsigned short port, std::chrono::milliseconds wait);
  ~TlsConn();
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  void send(std::string_view data);  // failures are ignored: the lab may have closed
  // What arrived until `marker` came, the lab closed, or `wait` passed.
  std::string read_until(std::string_view marker, std::chrono::milliseconds wait);
  // Whether the lab ends the connection within `wait`; what arrives meanwhile is dropped.
  bool closed_within(std::chrono::milliseconds wait);

 private:
  bool receive(std::chrono::steady_clock::time_point deadline);  // false: time-out or closed
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool closed_ = false;
  std::string received_;
};

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
  double ms = 0;  // from connecting to the whole answer
};

// One request on a connection of its own (Connection: close), the answer read to its end.
HttpAnswer https(unsigned short port, const std::string& method, const std::string& target,
                 const std::string& body = {}, const std::map<std::string, std::string>& headers = {});
// The same in plain HTTP on 127.0.0.1 (the control port).
HttpAnswer http(unsigned short port, const std::string& method, const std::string& target,
                const std::string& body = {});

}  // namespace lab::load
