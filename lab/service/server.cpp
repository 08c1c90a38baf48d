#include "server.h"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <iostream>
#include <mutex>

namespace lab {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Server::Shared {
  explicit Shared(const ServerOptions& o) : options(o) {}

  // Takes a connection slot, or parks the listener until one is given back.
  bool reserve_or_park(const std::shared_ptr<Listener>& listener);
  // Gives a slot back: a connection's, or the reservation of an accept that failed.
  void release(bool connection);

  const ServerOptions options;
  std::mutex mutex;
  std::size_t slots = 0;  // open connections plus the one a listener has reserved for its next accept
  ServerStats stats;
  bool stopped = false;
  std::vector<std::shared_ptr<Listener>> parked;
};

namespace {

// An open connection's claim on the bound, given back when the connection ends.
class Slot {
 public:
  explicit Slot(std::shared_ptr<Server::Shared> shared) : shared_(std::move(shared)) {}
  Slot(Slot&&) = default;
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (shared_) shared_->release(true);
  }

 private:
  std::shared_ptr<Server::Shared> shared_;
};

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

const beast::error_category& http_errors() { return make_error_code(http::error::bad_method).category(); }

// A WebSocket connection taken over from the session that read its upgrade
// request: the server's handshake and idle deadlines (the idle one with
// pings, so a live peer is never cut), the message limit, writes queued in
// order. It drops its endpoint when the connection ends, so neither keeps
// the other alive.
template <class Stream>
class WsSession : public WsLink, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream stream, Slot slot, const ServerOptions& options, Upgrade upgrade)
      : ws_(std::move(stream)),
        slot_(std::move(slot)),
        endpoint_(std::move(upgrade.endpoint)),
        queue_limit_(options.write_queue_limit),
        message_limit_(options.message_limit),
        close_timeout_(options.handshake_timeout),
        close_deadline_(ws_.get_executor()) {
    beast::get_lowest_layer(ws_).expires_never();  // the websocket stream keeps its own deadlines
    ws_.set_option(websocket::stream_base::timeout{options.handshake_timeout, options.idle_timeout, true});
    ws_.read_message_max(options.handshake_message_limit);
    ws_.set_option(websocket::stream_base::decorator(
        [sub = std::move(upgrade.subprotocol)](websocket::response_type& res) {
          if (!sub.empty()) res.set(http::field::sec_websocket_protocol, sub);
        }));
  }

  void run(Request req) {
    request_ = std::move(req);
    ws_.async_accept(request_, beast::bind_front_handler(&WsSession::on_accept, this->shared_from_this()));
  }

  void send(std::string data, bool binary) override {
    asio::dispatch(ws_.get_executor(),
                   [self = this->shared_from_this(), data = std::move(data), binary]() mutable {
                     if (self->closing_ || self->ended_) return;
                     if (self->queued_ + data.size() > self->queue_limit_) return self->overflow();
                     self->queued_ += data.size();
                     self->queue_.push_back({std::move(data), binary});
                     if (self->queue_.size() == 1) self->do_write();
                   });
  }

  void authenticated() override {
    asio::dispatch(ws_.get_executor(),
                   [self = this->shared_from_this()] { self->ws_.read_message_max(self->message_limit_); });
  }

  void close(std::uint16_t code) override {
    asio::dispatch(ws_.get_executor(), [self = this->shared_from_this(), code] {
      if (self->closing_ || self->ended_) return;
      if (code == 1006) {
        self->closing_ = true;
        return self->cut();
      }
      self->begin_close(code);
    });
  }

 private:
  struct Frame {
    std::string data;
    bool binary;
  };

  void on_accept(beast::error_code ec) {
    if (ec) return end(1006);
    guarded("opening", [&] { endpoint_->on_open(this->shared_from_this()); });
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return end(ec == websocket::error::closed ? ws_.reason().code : std::uint16_t{1006});
    std::string data = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // Once this side has asked to close, what the peer still sends is not handed on.
    if (endpoint_ && !failed_ && !closing_)
      guarded("a message", [&] { endpoint_->on_message(std::move(data), ws_.got_binary()); });
    do_read();
  }

  // A failure of the application ends its connection (1011), not the lab; what
  // it says is not logged, as it may quote what the peer sent.
  template <class Call>
  void guarded(const char* what, Call&& call) {
    try {
      call();
    } catch (const std::exception&) {
      std::cerr << "vorna-lab: a WebSocket handler failed on " << what << ": connection closed with 1011\n";
      failed_ = true;
      close(1011);
    }
  }

  void do_write() {
    ws_.binary(queue_.front().binary);
    ws_.async_write(asio::buffer(queue_.front().data),
                    beast::bind_front_handler(&WsSession::on_write, this->shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    queued_ -= queue_.front().data.size();
    queue_.pop_front();
    if (ec || ended_) return;  // the read side sees the end
    if (!queue_.empty()) return do_write();
    if (closing_) do_close();
  }

  // Drops the frames waiting; the front one may be in the middle of its write:
  // it goes when that completes.
  void drop_queued() {
    if (queue_.empty()) return;
    for (auto it = std::next(queue_.begin()); it != queue_.end(); ++it) queued_ -= it->data.size();
    queue_.erase(std::next(queue_.begin()), queue_.end());
  }

  // The peer does not keep up: what waits is dropped and the connection closes.
  void overflow() {
    drop_queued();
    begin_close(1008);
  }

  // The close frame goes after the frame being written; a peer that reads
  // nothing would hold both forever (the idle deadline restarts with every
  // byte it sends), so the socket is cut if the close has not completed in time.
  void begin_close(std::uint16_t code) {
    closing_ = true;
    close_code_ = code;
    close_deadline_.expires_after(close_timeout_);
    close_deadline_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec && !self->ended_) self->cut();
    });
    if (queue_.empty()) do_close();
  }

  void cut() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void do_close() {
    ws_.async_close(websocket::close_reason(close_code_),
                    [self = this->shared_from_this()](beast::error_code) {});
  }

  void end(std::uint16_t code) {
    if (ended_) return;
    ended_ = true;
    close_deadline_.cancel();
    drop_queued();
    if (auto endpoint = std::exchange(endpoint_, nullptr)) {
      try {
        endpoint->on_close(code);
      } catch (const std::exception&) {
        std::cerr << "vorna-lab: a WebSocket handler failed on its close\n";
      }
    }
  }

  websocket::stream<Stream> ws_;
  Slot slot_;
  std::shared_ptr<WsEndpoint> endpoint_;
  Request request_;
  beast::flat_buffer buffer_;
  std::deque<Frame> queue_;
  std::size_t queued_ = 0;  // bytes in queue_
  const std::size_t queue_limit_;
  const std::size_t message_limit_;
  const std::chrono::steady_clock::duration close_timeout_;
  asio::steady_timer close_deadline_;
  bool closing_ = false;
  bool ended_ = false;
  bool failed_ = false;  // the application failed: it is given nothing more
  std::uint16_t close_code_ = 1000;
};

// One connection: TLS handshake, then requests read under their deadlines,
// handed to the handler, answered in order. Runs on the stream's strand.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  Session(Stream stream, Slot slot, const ServerOptions& options, std::shared_ptr<const Handler> handler,
          std::shared_ptr<const UpgradeHandler> upgrade)
      : stream_(std::move(stream)),
        slot_(std::move(slot)),
        options_(options),
        handler_(std::move(handler)),
        upgrade_(std::move(upgrade)) {}

  void run() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->start(); });
  }

 private:
  auto& lowest() { return beast::get_lowest_layer(stream_); }
  auto bind(auto member) { return beast::bind_front_handler(member, this->shared_from_this()); }

  void start() {
    if constexpr (kTls) {
      lowest().expires_after(options_.handshake_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server, bind(&Session::on_handshake));
    } else {
      read_header();
    }
  }

  void on_handshake(beast::error_code ec) {
    if (ec) return;  // includes the deadline: the socket is closed already
    read_header();
  }

  // Between kept-alive requests only the idle deadline runs; the header
  // deadline starts with the first byte of the next request.
  void await_request() {
    if (buffer_.size() > 0) return read_header();
    lowest().expires_after(options_.idle_timeout);
    stream_.async_read_some(buffer_.prepare(1024),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (!ec) self->read_header();
                            });
  }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(options_.header_limit);
    parser_->body_limit(options_.body_limit);
    lowest().expires_after(options_.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_, bind(&Session::on_header));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec) return refuse(ec);
    if (parser_->is_done()) return dispatch();
    lowest().expires_after(options_.body_timeout);
    http::async_read(stream_, buffer_, *parser_, bind(&Session::on_body));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec) return refuse(ec);
    dispatch();
  }

  // A request that cannot be read is answered when it can be understood as
  // one; a deadline, a reset or a peer that went away ends the connection.
  void refuse(beast::error_code ec) {
    if (ec == http::error::header_limit) {
      return answer_and_close(problem(Request{}, http::status::request_header_fields_too_large,
                                      "cabecalho_grande_demais", "Header fields too large"));
    }
    if (ec == http::error::body_limit) {
      // The header is complete: its Origin decides the CORS headers.
      return answer_and_close(
          problem(parser_->get(), http::status::payload_too_large, "corpo_grande_demais", "Body too large"));
    }
    if (ec.category() == http_errors() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      return answer_and_close(
          problem(Request{}, http::status::bad_request, "requisicao_invalida", "Invalid request"));
    }
  }

  void dispatch() {
    lowest().expires_never();  // the handler may take a while (password hashing); nothing is read meanwhile
    if (upgrade_ && websocket::is_upgrade(parser_->get())) return hand_off(parser_->release());
    Request req = parser_->release();
    keep_alive_ = req.keep_alive();
    const unsigned version = req.version();
    auto self = this->shared_from_this();
    Reply reply(stream_.get_executor(), [self](Response res) {
      asio::post(self->stream_.get_executor(),
                 [self, res = std::move(res)]() mutable { self->write(std::move(res)); });
    });
    try {
      (*handler_)(std::move(req), reply);
    } catch (const std::exception& e) {
      std::cerr << "vorna-lab: handler failed: " << e.what() << '\n';
      Request blank;
      blank.version(version);
      reply(problem(blank, http::status::internal_server_error, "erro_interno", "Internal error"));
    }
  }

  // The connection becomes a WebSocket session, or the refusal is its last answer.
  void hand_off(Request req) {
    Upgrade upgrade;
    try {
      upgrade = (*upgrade_)(req);
    } catch (const std::exception& e) {
      std::cerr << "vorna-lab: upgrade handler failed: " << e.what() << '\n';
      upgrade = {
          nullptr, {}, problem(req, http::status::internal_server_error, "erro_interno", "Internal error")};
    }
    if (!upgrade.endpoint) return answer_and_close(std::move(upgrade.refusal));
    std::make_shared<WsSession<Stream>>(std::move(stream_), std::move(slot_), options_, std::move(upgrade))
        ->run(std::move(req));
  }

  void answer_and_close(Response res) {
    keep_alive_ = false;
    write(std::move(res));
  }

  void write(Response res) {
    res.keep_alive(keep_alive_);
    res.prepare_payload();
    response_ = std::make_shared<Response>(std::move(res));
    lowest().expires_after(options_.idle_timeout);
    http::async_write(stream_, *response_, bind(&Session::on_write));
  }

  void on_write(beast::error_code ec, std::size_t) {
    const bool close = response_->need_eof();
    response_.reset();
    if (ec) return;
    if (close) return shut_down();
    await_request();
  }

  // Closing with unread bytes in the socket would reset the connection and
  // could destroy the answer before the peer reads it: say goodbye, then
  // read (and drop) what is left for a short while.
  void shut_down() {
    lowest().expires_after(
        std::min<std::chrono::milliseconds>(options_.idle_timeout, std::chrono::seconds(2)));
    if constexpr (kTls) {
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
      drain();
    }
  }

  void drain() {
    lowest().async_read_some(asio::buffer(drain_),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               if (!ec) self->drain();
                             });
  }

  Stream stream_;
  Slot slot_;
  const ServerOptions& options_;
  std::shared_ptr<const Handler> handler_;
  std::shared_ptr<const UpgradeHandler> upgrade_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  bool keep_alive_ = false;
  std::array<char, 4096> drain_;
};

}  // namespace

// Accepts connections while slots are free; parks while none is.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, std::shared_ptr<Server::Shared> shared, unsigned short port,
           asio::ssl::context* tls, Handler handler, UpgradeHandler upgrade)
      : io_(io),
        strand_(asio::make_strand(io)),
        acceptor_(strand_),
        timer_(strand_),
        shared_(std::move(shared)),
        tls_(tls),
        handler_(std::make_shared<const Handler>(std::move(handler))),
        upgrade_(upgrade ? std::make_shared<const UpgradeHandler>(std::move(upgrade)) : nullptr) {
    const tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), port};
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  void run() {
    asio::post(strand_, [self = shared_from_this()] { self->do_accept(); });
  }

  void close() {
    asio::post(strand_, [self = shared_from_this()] {
      beast::error_code ec;
      self->acceptor_.close(ec);
      self->timer_.cancel();
    });
  }

 private:
  void do_accept() {
    if (!acceptor_.is_open()) return;
    if (!reserved_) {
      if (!shared_->reserve_or_park(shared_from_this())) return;
      reserved_ = true;
    }
    acceptor_.async_accept(asio::make_strand(io_),
                           beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
      if (reserved_) shared_->release(false);
      reserved_ = false;
      return;
    }
    if (ec) {
      // Out of descriptors (EMFILE) and the like: the connection stays queued,
      // so accepting again at once would spin. Wait, longer each time.
      {
        std::lock_guard lock(shared_->mutex);
        ++shared_->stats.accept_failures;
      }
      backoff_ = std::clamp(backoff_ * 2, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
      timer_.expires_after(backoff_);
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->do_accept();
      });
      return;
    }
    backoff_ = std::chrono::milliseconds(0);
    reserved_ = false;
    // Small frames go out at once: with Nagle's algorithm a second frame written
    // right after another waits for the peer's delayed acknowledgement (40 ms).
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->stats.accepted;
      ++shared_->stats.open;
    }
    Slot slot(shared_);  // takes over the reservation
    if (tls_) {
      std::make_shared<Session<TlsStream>>(TlsStream(PlainStream(std::move(socket)), *tls_), std::move(slot),
                                           shared_->options, handler_, upgrade_)
          ->run();
    } else {
      std::make_shared<Session<PlainStream>>(PlainStream(std::move(socket)), std::move(slot),
                                             shared_->options, handler_, upgrade_)
          ->run();
    }
    do_accept();
  }

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer timer_;
  std::shared_ptr<Server::Shared> shared_;
  asio::ssl::context* tls_;
  std::shared_ptr<const Handler> handler_;
  std::shared_ptr<const UpgradeHandler> upgrade_;
  bool reserved_ = false;
  std::chrono::milliseconds backoff_{0};
};

bool Server::Shared::reserve_or_park(const std::shared_ptr<Listener>& listener) {
  std::lock_guard lock(mutex);
  if (stopped) return false;
  if (slots < options.max_connections) {
    ++slots;
    return true;
  }
  parked.push_back(listener);
  return false;
}

void Server::Shared::release(bool connection) {
  std::vector<std::shared_ptr<Listener>> wake;
  {
    std::lock_guard lock(mutex);
    --slots;
    if (connection) --stats.open;
    if (stopped) return;
    wake.swap(parked);
  }
  for (auto& listener : wake) listener->run();
}

Server::Server(ServerOptions options) : shared_(std::make_shared<Shared>(options)) {}

Server::~Server() { stop(); }

unsigned short Server::listen(unsigned short port, asio::ssl::context* tls, Handler handler,
                              UpgradeHandler upgrade) {
  auto listener = std::make_shared<Listener>(io_, shared_, port, tls, std::move(handler), std::move(upgrade));
  listeners_.push_back(listener);
  listener->run();
  return listener->port();
}

void Server::start() {
  work_.emplace(io_.get_executor());
  for (std::size_t i = 0; i < std::max<std::size_t>(1, shared_->options.threads); ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

void Server::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
    shared_->parked.clear();
  }
  for (auto& l : listeners_) l->close();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

ServerStats Server::stats() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->stats;
}

}  // namespace lab
