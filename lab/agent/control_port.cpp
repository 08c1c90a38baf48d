#include "control_port.h"

// Boost 1.74's asio uses std::exchange without including <utility> in C++20 mode.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <utility>

namespace agent {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(tcp::socket socket, Handler handler) : stream(std::move(socket)), handler(std::move(handler)) {}

  void start() {
    // A request over either limit, like one over the deadline below, ends the read with an error,
    // and the connection is dropped without an answer.
    parser.body_limit(64 * 1024);
    parser.header_limit(16 * 1024);
    // Set once, so the 10 seconds cover reading the request and writing the response together.
    stream.expires_after(std::chrono::seconds(10));
    http::async_read(stream, buffer, parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->response = self->handler(self->parser.get());
      self->response.keep_alive(false);
      // Sets Content-Length from the body, so it must follow the handler and precede the write.
      self->response.prepare_payload();
      http::async_write(self->stream, self->response, [self](beast::error_code, std::size_t) {
        beast::error_code ignored;
        self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      });
    });
  }

  beast::tcp_stream stream;
  Handler handler;
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  Response response;
};

}  // namespace

struct ControlPort::Impl : std::enable_shared_from_this<ControlPort::Impl> {
  Impl(asio::io_context& io, Handler h) : acceptor(io), pause(io), handler(std::move(h)) {}

  void accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      // Closing the acceptor ends the pending accept with this error. Returning without a new
      // accept stops the loop and lets go of Impl.
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        std::make_shared<Exchange>(std::move(socket), self->handler)->start();
        return self->accept();
      }
      // Out of descriptors, say: accepting again at once would fail at once,
      // spinning the agent's only thread until a connection ends.
      self->pause.expires_after(std::chrono::milliseconds(100));
      // Cancelling cannot recall a wait that has already expired, so the callback also checks that
      // the acceptor is still open.
      self->pause.async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec && self->acceptor.is_open()) self->accept();
      });
    });
  }

  tcp::acceptor acceptor;
  asio::steady_timer pause;
  Handler handler;
};

// These calls throw on failure, for instance when the port is taken. Port 0 lets the system choose
// one, which port() then tells. The accept loop starts here and not in Impl's constructor, because
// shared_from_this needs the shared pointer to exist.
ControlPort::ControlPort(asio::io_context& io, unsigned short port, Handler handler)
    : impl_(std::make_shared<Impl>(io, std::move(handler))) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->accept();
}

// An Exchange already under way is not stopped. It has its own copy of the handler and may still
// call it, so what the handler refers to must live as long as the io_context runs.
ControlPort::~ControlPort() {
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->pause.cancel();
}

unsigned short ControlPort::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace agent
