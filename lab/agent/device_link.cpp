/*
 * Keeps one device's WebSocket to the service up through a chain of asio callbacks. start() makes
 * a Connection, which goes through TCP, TLS and the upgrade, then reads one message after another:
 * on_text() walks the handshake stages with them and, once open, hands them to the link's message
 * callback. Outgoing texts wait in a queue on the connection. A failure reaches end(), which tells
 * the link through dropped(), and the link makes a fresh Connection after a backoff.
 */
#include "device_link.h"

// Boost 1.74's asio uses std::exchange without including <utility> in C++20 mode.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <iostream>
#include <utility>

#include "backoff.h"
#include "proofs.h"

namespace agent {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// One attempt: it lives as long as its socket, however the link moves on.
struct DeviceLink::Connection : std::enable_shared_from_this<DeviceLink::Connection> {
  // Each stage but the last stands for the message awaited next. A message that does not fit its
  // stage ends the connection.
  enum class Stage { hello_ack, challenge, ok, open };

  Connection(DeviceLink& link) : link(link), ws(link.io_, link.tls_), deadline(link.io_) {}

  // False once the link has let go of this connection, though handlers still pending may keep the
  // object alive.
  bool current() const { return link.current_.get() == this; }

  void start() {
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), link.service_.host.c_str());
    deadline.expires_after(10s);  // the whole handshake, from the TCP connection to device_auth_ok
    // Cancelling the timer brings an error here. The stage test covers a timer that had already
    // expired, its handler queued, when the handshake finished.
    deadline.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && self->stage != Stage::open) self->end(1006, "handshake took too long");
    });
    beast::get_lowest_layer(ws).async_connect(
        {asio::ip::make_address("127.0.0.1"), link.service_.port},
        [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->end(1006, "connect: " + ec.message());
          // Signaling frames come in bursts (an answer, its context, candidates): none waits for an ACK.
          beast::error_code ignored;
          beast::get_lowest_layer(self->ws).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
          self->ws.next_layer().async_handshake(asio::ssl::stream_base::client, [self](beast::error_code ec) {
            if (ec) return self->end(1006, "tls: " + ec.message());
            self->upgrade();
          });
        });
  }

  void upgrade() {
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, lab::messages::kSubprotocol);
    }));
    // The stream has the open session's cap from the start; on_text() applies the handshake's own
    // cap to each message.
    ws.read_message_max(lab::messages::kSessionCap);
    const std::string host = link.service_.host + ":" + std::to_string(link.service_.port);
    ws.async_handshake(
        response, host, "/v1/signaling/devices/" + link.device_.id,
        [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->end(1006, "upgrade: " + ec.message());
          if (self->response[beast::http::field::sec_websocket_protocol] != lab::messages::kSubprotocol) {
            return self->end(1006, "unexpected subprotocol");
          }
          // Beast's WebSocket stream brings its own timeouts, which need the TCP stream's timer
          // switched off.
          beast::get_lowest_layer(self->ws).expires_never();
          self->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
          self->write(lab::messages::write({{"type", "hello"}, {"protocol_version", 1}, {"role", "agent"}}));
          self->read();
        });
  }

  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // Only a close frame carries a code, such as the 4001 that dropped() looks for. Any other
        // read error counts as 1006, WebSocket's code for an abnormal closure.
        const int code = ec == websocket::error::closed ? self->ws.reason().code : 1006;
        return self->end(code, ec.message());
      }
      if (!self->ws.got_text()) return self->end(1006, "binary frame");
      const std::string text = beast::buffers_to_string(self->buffer.data());
      // The text is a copy, so the buffer can be emptied; otherwise the next message would be
      // appended to this one.
      self->buffer.consume(self->buffer.size());
      if (!self->on_text(text)) return;
      self->read();
    });
  }

  // False when the connection ends here.
  bool on_text(const std::string& text) {
    if (!current()) return false;
    std::string why;
    const auto cap = stage == Stage::open ? lab::messages::kSessionCap : lab::messages::kHandshakeCap;
    const auto m = lab::messages::read(text, cap, why);
    if (stage == Stage::open) {
      if (m)
        link.on_message_(*m);
      else
        std::cerr << "vorna-agent: " << link.device_.id << ": unreadable message: " << why << '\n';
      return true;
    }
    // An unreadable message gets the type "", which fits no stage, so during the handshake it
    // falls through to fail(). Once open it was only logged above.
    const std::string type = m ? (*m)["type"].get<std::string>() : "";
    if (stage == Stage::hello_ack && type == "hello_ack") {
      stage = Stage::challenge;
      return true;
    }
    if (stage == Stage::challenge && type == "device_auth_challenge" &&
        (*m)["device_id"] == link.device_.id) {
      const auto nonce = lab::base64url_decode((*m)["server_nonce"].get<std::string>());
      const auto id = lab::base64url_decode(link.device_.id);
      if (!nonce || nonce->size() != 32 || !id) return fail("challenge: bad nonce");
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      const auto audience = link.service_.origin();
      // The origin goes into both the signed payload and the signing context, which ties the proof
      // to this service.
      const auto proof = lab::cose::sign1(
          lab::proofs::device_auth_payload(*id, *nonce, audience, static_cast<std::uint64_t>(now)),
          link.device_.key, {"vorna-desk/device-auth/v1", "device", audience});
      write(lab::messages::write({{"type", "device_auth"}, {"proof", lab::base64url(proof)}}));
      stage = Stage::ok;
      return true;
    }
    if (stage == Stage::ok && type == "device_auth_ok" && (*m)["device_id"] == link.device_.id) {
      // Set before the cancel and before opened(): a deadline handler already queued then sees an
      // open connection and leaves it alone.
      stage = Stage::open;
      deadline.cancel();
      link.opened();
      return true;
    }
    return fail(type == "error" ? "refused: " + (*m)["code"].get<std::string>()
                                : "unexpected in handshake: " + text.substr(0, 80));
  }

  // Returns false so that on_text() can end the connection and stop the read loop in one
  // statement.
  bool fail(const std::string& why) {
    end(1006, why);
    return false;
  }

  // Beast allows one write at a time. A size of 1 after the push means that none is under way;
  // with A being written, B makes the size 2 and waits until A's handler starts it.
  void write(std::string text) {
    out.push_back(std::move(text));
    if (out.size() == 1) write_next();
  }

  void write_next() {
    ws.text(true);
    // The buffer only points at the front text, so that text stays in the queue until its write is
    // done. Adding to the back of a deque does not move it.
    ws.async_write(asio::buffer(out.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // The front is left in place, so the size never returns to 1 and later texts start no write
      // on a broken stream.
      if (ec) return;  // the read side sees the end
      self->out.pop_front();
      if (!self->out.empty()) self->write_next();
    });
  }

  // Closing the socket makes the pending operations finish with errors, which come back here;
  // `ended` lets only the first call through. The calling handler holds a shared pointer, so the
  // object outlives the reset of current_ in dropped().
  void end(int code, const std::string& why) {
    if (ended) return;
    ended = true;
    deadline.cancel();
    beast::get_lowest_layer(ws).close();
    if (current()) link.dropped(code, why);
  }

  DeviceLink& link;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  websocket::response_type response;
  beast::flat_buffer buffer;
  std::deque<std::string> out;
  asio::steady_timer deadline;
  Stage stage = Stage::hello_ack;
  bool ended = false;
};

// The device is kept by reference and must outlive the link.
DeviceLink::DeviceLink(asio::io_context& io, ServiceOptions service, const Device& device,
                       OnMessage on_message, OnPresence on_presence)
    : io_(io),
      service_(std::move(service)),
      device_(device),
      on_message_(std::move(on_message)),
      on_presence_(std::move(on_presence)),
      tls_(asio::ssl::context::tls_client),
      backoff_(io) {
  // Done before connect() makes the first stream, because an SSL object takes its settings from
  // the context when it is created.
  pin_certificate(tls_, service_.spki);
}

DeviceLink::~DeviceLink() {
  if (current_) current_->ended = true;
  current_.reset();
}

void DeviceLink::start() { connect(); }

void DeviceLink::connect() {
  if (superseded_) return;
  // Stored before start(), so that current() holds from the first handler on, and owned by a
  // shared pointer, which shared_from_this() requires.
  current_ = std::make_shared<Connection>(*this);
  current_->start();
}

void DeviceLink::opened() {
  attempt_ = 0;
  // Set before the callback, so that send() already works from inside it.
  online_ = true;
  std::cerr << "vorna-agent: device " << device_.id << " online\n";
  on_presence_(true);
}

void DeviceLink::dropped(int close_code, const std::string& why) {
  // Reset first: a send() from the presence callback then returns false instead of queueing on a
  // closed connection.
  current_.reset();
  const bool was_online = std::exchange(online_, false);
  // A connection that never got through reported no presence, so there is none to take back.
  if (was_online) on_presence_(false);
  if (close_code == 4001) {
    superseded_ = true;
    std::cerr << "vorna-agent: device " << device_.id << " taken over by another connection: staying off\n";
    return;
  }
  const auto delay = backoff_delay(attempt_);
  attempt_ = std::min(attempt_ + 1, 16);
  // Logs the loss of a working connection and the first failure of a row. The second failure in a
  // row raises attempt_ from 1 to 2 and stays quiet, so a long outage does not fill the log.
  if (was_online || attempt_ <= 1) {
    std::cerr << "vorna-agent: device " << device_.id << " signaling down (" << why << "), again in "
              << delay.count() << " ms\n";
  }
  backoff_.expires_after(delay);
  backoff_.async_wait([this](beast::error_code ec) {
    if (!ec) connect();
  });
}

bool DeviceLink::send(const Message& message) {
  if (!online_ || !current_) return false;
  // True means queued, not delivered: a text still waiting when the connection drops is lost with
  // it.
  current_->write(lab::messages::write(message));
  return true;
}

}  // namespace agent
