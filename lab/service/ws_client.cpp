/*
 * A blocking client built on an asynchronous read, because only the read needs a time limit. The
 * constructor connects, does the TLS handshake if asked, then upgrades to WebSocket, and stores
 * the stream behind an interface that hides whether TLS is used. Reading and waiting for the end
 * share one routine that runs the io_context for a limited time and records the message or the
 * close code.
 */
#include "ws_client.h"

// Boost 1.74's asio uses std::exchange without including <utility> in C++20 mode.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <stdexcept>
#include <utility>

namespace lab {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kHost = "api.lab.localhost";

// Lets Impl hold a plain or a TLS stream through one pointer, as the two are different template
// instances.
struct Base {
  virtual ~Base() = default;
  virtual void send(const std::string& data, bool binary) = 0;
  // The buffer is held by reference and must outlive the read, which can stay pending after a
  // time-out.
  virtual void async_read(beast::flat_buffer& buffer, std::function<void(beast::error_code)> done) = 0;
  virtual bool got_binary() = 0;
  virtual int reason() = 0;
  virtual void close(int code) = 0;
  virtual void cut() = 0;
  std::string subprotocol;
};

template <class Stream>
struct Typed : Base {
  template <class... Args>
  explicit Typed(Args&&... args) : ws(std::forward<Args>(args)...) {}
  void open(const std::string& path, const std::string& sub) {
    if (!sub.empty()) {
      // Has to be set before the handshake, which builds and sends the request.
      ws.set_option(websocket::stream_base::decorator(
          [sub](websocket::request_type& req) { req.set(beast::http::field::sec_websocket_protocol, sub); }));
    }
    websocket::response_type res;
    beast::error_code ec;
    // The Host header carries port 443 whatever port the socket is connected to.
    ws.handshake(res, std::string(kHost) + ":443", path, ec);
    if (ec) throw std::runtime_error(std::to_string(res.result_int()) + " " + ec.message());
    // Empty when the response has no such header.
    subprotocol = std::string(res[beast::http::field::sec_websocket_protocol]);
  }
  void send(const std::string& data, bool binary) override {
    beast::error_code ec;
    // Sets the type of the message that the following write starts, so it comes first.
    ws.binary(binary);
    ws.write(asio::buffer(data), ec);
  }
  void async_read(beast::flat_buffer& buffer, std::function<void(beast::error_code)> done) override {
    ws.async_read(buffer, [done](beast::error_code ec, std::size_t) { done(ec); });
  }
  bool got_binary() override { return ws.got_binary(); }
  int reason() override { return ws.reason().code; }
  void close(int code) override {
    beast::error_code ec;
    ws.close(websocket::close_reason(static_cast<std::uint16_t>(code)), ec);
  }
  // Drops the TCP connection without a close frame; close() is the orderly way to end.
  void cut() override {
    beast::error_code ec;
    beast::get_lowest_layer(ws).close();
  }
  websocket::stream<Stream> ws;
};

}  // namespace

struct WsClient::Impl {
  // Declared before the stream, so it is destroyed after it; the stream's socket depends on this
  // context.
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::unique_ptr<Base> base;
  beast::flat_buffer buffer;
  bool reading = false;  // a read is outstanding (after a time-out it stays so)
  std::optional<beast::error_code> read_result;
  std::optional<int> closed;
  bool binary = false;

  // Runs the pending read until it completes or `wait` passes.
  bool complete(std::chrono::milliseconds wait) {
    if (closed) return false;
    // A WebSocket stream allows one read at a time, so a call after a time-out resumes the pending
    // read instead of starting another.
    if (!reading) {
      reading = true;
      read_result.reset();
      base->async_read(buffer, [this](beast::error_code ec) { read_result = ec; });
    }
    // Once the context has run out of work it counts as stopped, and run_for would return at once
    // without this.
    io.restart();
    io.run_for(wait);
    // Time-out: reading stays true, and the message can still arrive in a later call.
    if (!read_result) return false;
    reading = false;
    if (*read_result) {
      // An error other than a completed close handshake is recorded as 1006. Once set, the code
      // stays and no further read starts.
      closed = *read_result == websocket::error::closed ? base->reason() : 1006;
      return false;
    }
    binary = base->got_binary();
    return true;
  }
};

WsClient::WsClient(unsigned short port, const std::string& path, bool tls, const std::string& subprotocol)
    : impl_(std::make_unique<Impl>()) {
  tcp::socket socket(impl_->io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  if (tls) {
    impl_->tls.set_verify_mode(asio::ssl::verify_none);  // the lab's self-signed certificate
    auto typed = std::make_unique<Typed<beast::ssl_stream<beast::tcp_stream>>>(
        beast::tcp_stream(std::move(socket)), impl_->tls);
    // The server name travels in the first TLS message, so it must be set before the handshake.
    SSL_set_tlsext_host_name(typed->ws.next_layer().native_handle(), kHost);
    typed->ws.next_layer().handshake(asio::ssl::stream_base::client);
    typed->open(path, subprotocol);
    // Stored only after every step succeeded; a failed step throws and leaves no client object.
    impl_->base = std::move(typed);
  } else {
    auto typed = std::make_unique<Typed<beast::tcp_stream>>(std::move(socket));
    typed->open(path, subprotocol);
    impl_->base = std::move(typed);
  }
}

WsClient::~WsClient() {
  if (impl_ && impl_->base) impl_->base->cut();
}

const std::string& WsClient::subprotocol() const { return impl_->base->subprotocol; }

void WsClient::send(const std::string& data, bool binary) { impl_->base->send(data, binary); }

std::optional<std::string> WsClient::read(std::chrono::milliseconds wait) {
  if (!impl_->complete(wait)) return std::nullopt;
  std::string text = beast::buffers_to_string(impl_->buffer.data());
  // Reads append to the buffer, so it is emptied or the next message would begin with this one.
  impl_->buffer.consume(impl_->buffer.size());
  return text;
}

// Also reflects messages that closed() received and dropped.
bool WsClient::last_binary() const { return impl_->binary; }

std::optional<int> WsClient::closed(std::chrono::milliseconds wait) {
  // A fixed deadline keeps arriving messages from extending the wait: with 3000 ms, one arriving
  // after 1000 leaves about 2000.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!impl_->closed) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A wait of zero therefore returns the code already recorded, if there is one, without
    // reading.
    if (left.count() <= 0) break;
    if (impl_->complete(left)) impl_->buffer.consume(impl_->buffer.size());
  }
  return impl_->closed;
}

// Does not record a close code itself; that happens when a later read ends with an error.
void WsClient::close(int code) { impl_->base->close(code); }

}  // namespace lab
