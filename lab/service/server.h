// The lab's HTTP(S) server on Beast's asynchronous model: one io_context run by
// a small fixed pool of threads, one strand per connection, a deadline on every
// phase of a connection and a bound on how many are open at once.
//
// A connection is a Session (server.cpp) that owns its stream and its
// connection slot; a WebSocket upgrade hands both over to a WebSocket session,
// so the connection keeps its strand and still counts against the bound.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http.h"

namespace lab {

class Listener;

struct ServerOptions {
  std::chrono::milliseconds handshake_timeout{30'000};  // TLS handshake
  std::chrono::milliseconds header_timeout{
      30'000};                                     // from the first byte (or accept) to the last header line
  std::chrono::milliseconds body_timeout{30'000};  // the whole body
  std::chrono::milliseconds idle_timeout{30'000};  // between kept-alive requests; also bounds each write
  std::size_t max_connections = 512;               // open at once, over all listeners
  std::size_t threads = 2;
  std::uint32_t header_limit = 16 * 1024;
  std::uint64_t body_limit = 64 * 1024;
  std::size_t message_limit = 278528;  // one WebSocket message, in bytes, once the peer is authenticated
  std::size_t handshake_message_limit = 8192;  // and before (see WsLink::authenticated)
  // Bytes waiting to be written on one WebSocket: a peer that reads slower than
  // it is sent to is closed with 1008 beyond this.
  std::size_t write_queue_limit = 8 * 1024 * 1024;
};

// One WebSocket connection as the application sees it. Calls may come from
// any thread; frames leave in call order.
class WsLink {
 public:
  virtual ~WsLink() = default;
  virtual void send(std::string data, bool binary = false) = 0;
  // A close frame with `code` once what is queued has gone; 1006 cuts the
  // connection at once, without a close frame.
  virtual void close(std::uint16_t code) = 0;
  // The peer has authenticated: its messages may be as large as message_limit
  // from now on (until then, handshake_message_limit).
  virtual void authenticated() = 0;
};

// What the application does with one WebSocket connection. Calls come on the
// connection's strand, one at a time; on_close comes once, last.
class WsEndpoint {
 public:
  virtual ~WsEndpoint() = default;
  virtual void on_open(std::shared_ptr<WsLink> link) = 0;
  virtual void on_message(std::string data, bool binary) = 0;
  // The peer's close code, or 1006 when the connection ended without one.
  virtual void on_close(std::uint16_t code) = 0;
};

// The answer to an upgrade request: an endpoint and the subprotocol to select
// (empty: none), or no endpoint and the HTTP answer that refuses it.
struct Upgrade {
  std::shared_ptr<WsEndpoint> endpoint;
  std::string subprotocol;
  Response refusal;
};
using UpgradeHandler = std::function<Upgrade(const Request&)>;

struct ServerStats {
  std::size_t open = 0;  // connections holding a slot
  std::uint64_t accepted = 0;
  std::uint64_t accept_failures = 0;  // e.g. out of file descriptors
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port), over TLS when `tls` is given;
  // returns the bound port. `tls` must outlive the server. WebSocket upgrade
  // requests go to `upgrade` when one is given, else to `handler` as any request.
  unsigned short listen(unsigned short port, boost::asio::ssl::context* tls, Handler handler,
                        UpgradeHandler upgrade = {});
  // For timers of the application: the server's own threads run them.
  boost::asio::io_context& context() { return io_; }
  // Runs the thread pool; listeners added before or after accept from then on.
  void start();
  // Closes everything and joins the threads (also done on destruction).
  void stop();
  ServerStats stats() const;

  // Shared by listeners and sessions; opaque outside server.cpp.
  struct Shared;

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::vector<std::thread> threads_;
};

}  // namespace lab
