/*
 * Opens TLS connections to a port on the loopback address and runs single HTTP exchanges over
 * them, or over a plain socket client. A connection gathers decrypted bytes in one buffer: receive
 * adds one read's worth, and read_until and closed_within loop on it under a deadline fixed when
 * they start. Once a read fails for good, closed_ stays set, and later sends and receives do
 * nothing. https and http differ in the connection they hand to exchange, while timed measures the
 * whole and turns an exception into status 0.
 */
#include "tls_conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "socket_client.h"

namespace lab::load {
namespace {

using Clock = std::chrono::steady_clock;

SSL_CTX* client_context() {
  // Built once, on the first call, even when several threads connect at the same time; the
  // connections share it.
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);  // the lab's self-signed certificate
    return c;
  }();
  return ctx;
}

// Blocking calls on the socket return after `wait` at the latest.
void bound_blocking(int fd, std::chrono::milliseconds wait) {
  // A zero timeval would mean no time-out at all, so the wait is raised to at least 1 ms. 1500 ms
  // becomes 1 s and 500000 us.
  const auto ms = std::max<std::int64_t>(1, wait.count());
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

TlsConn::TlsConn(unsigned short port, std::chrono::milliseconds wait) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("no socket");
  bound_blocking(fd_, wait);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ssl_ = SSL_new(client_context());
  SSL_set_tlsext_host_name(ssl_, "api.lab.localhost");
  SSL_set_fd(ssl_, fd_);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || SSL_connect(ssl_) != 1) {
    // A throwing constructor gets no destructor call, so both resources are released here.
    // SSL_set_fd does not make the SSL object own the descriptor, hence the separate close.
    SSL_free(ssl_);
    ::close(fd_);
    throw std::runtime_error("no TLS connection to port " + std::to_string(port));
  }
}

TlsConn::~TlsConn() {
  SSL_free(ssl_);
  ::close(fd_);
}

void TlsConn::send(std::string_view data) {
  if (!closed_ && !data.empty()) SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
}

bool TlsConn::receive(Clock::time_point deadline) {
  if (closed_) return false;
  for (;;) {
    // Each pass sets the socket's time-out to what is left, so a retry never starts the full wait
    // again. A remainder under 1 ms rounds down to zero and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    bound_blocking(fd_, left);
    char buffer[16384];
    const int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    const int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;  // the time-out, or a partial record
    closed_ = true;  // a close, a reset or a TLS alert
    return false;
  }
}

std::string TlsConn::read_until(std::string_view marker, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  // The whole buffer is searched after each read, so a marker split over two reads is still found.
  while (received_.find(marker) == std::string::npos && receive(deadline)) {
  }
  // Bytes past the marker are handed over too, and the buffer is left empty for the next call.
  return std::exchange(received_, {});
}

bool TlsConn::closed_within(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (receive(deadline)) received_.clear();
  // The loop ends on a close or at the deadline; closed_ tells the two apart.
  return closed_;
}

namespace {

// One request on a connection of its own: `Conn` sends, then reads until the lab closes.
template <class Conn>
HttpAnswer exchange(Conn conn, const std::string& host, const std::string& method, const std::string& target,
                    const std::string& body, const std::map<std::string, std::string>& headers) {
  using namespace std::chrono_literals;
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (!body.empty()) text += "Content-Type: application/json\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  conn->send(text);
  const std::string raw = conn->read_until("\x01 never sent", 30s);
  HttpAnswer answer;
  // The status is the three characters after the nine of the prefix: "HTTP/1.1 204" gives 204. Any
  // other start leaves 0.
  if (raw.size() > 12 && raw.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::stoi(raw.substr(9, 3));
  if (const auto end = raw.find("\r\n\r\n"); end != std::string::npos) answer.body = raw.substr(end + 4);
  return answer;
}

template <class Open>
HttpAnswer timed(Open open) {
  const auto start = Clock::now();
  HttpAnswer answer;
  try {
    answer = open();
  } catch (const std::exception&) {
    answer.status = 0;
  }
  answer.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return answer;
}

}  // namespace

HttpAnswer https(unsigned short port, const std::string& method, const std::string& target, const std::string& body,
                 const std::map<std::string, std::string>& headers) {
  return timed([&] {
    using namespace std::chrono_literals;
    return exchange(std::make_unique<TlsConn>(port, 20s), "api.lab.localhost", method, target, body, headers);
  });
}

HttpAnswer http(unsigned short port, const std::string& method, const std::string& target, const std::string& body) {
  return timed([&] {
    return exchange(std::make_unique<SocketClient>(port), "127.0.0.1:" + std::to_string(port), method, target,
                    body, {});
  });
}

}  // namespace lab::load
