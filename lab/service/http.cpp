#include "http.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <iostream>
#include <thread>

namespace lab {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);
constexpr std::size_t kBodyLimit = 64 * 1024;

template <class Stream>
void session(Stream& stream, const Handler& handler) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    beast::get_lowest_layer(stream).expires_after(kTimeout);
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(16 * 1024);
    http::read(stream, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      Request req = parser.release();
      auto res = problem(req, http::status::payload_too_large, "corpo_grande_demais", "Body too large");
      res.keep_alive(false);
      http::write(stream, res, ec);
      return;
    }
    if (ec) return;
    const Request req = parser.release();
    Response res;
    try {
      res = handler(req);
    } catch (const std::exception& e) {
      std::cerr << "vorna-lab: handler failed: " << e.what() << '\n';
      res = problem(req, http::status::internal_server_error, "erro_interno", "Internal error");
    }
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec || !req.keep_alive()) return;
  }
}

}  // namespace

Response json_response(const Request& req, http::status status, const nlohmann::json& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = body.dump();
  apply_cors(req, res);
  return res;
}

Response empty_response(const Request& req, http::status status) {
  Response res{status, req.version()};
  res.set(http::field::cache_control, "no-store");
  apply_cors(req, res);
  return res;
}

Response problem(const Request& req, http::status status, const std::string& code, const std::string& title) {
  auto res = json_response(req, status, {{"code", code}, {"status", static_cast<int>(status)}, {"title", title}});
  res.set(http::field::content_type, "application/problem+json");
  return res;
}

void apply_cors(const Request& req, Response& res) {
  res.set(http::field::vary, "Origin");
  const auto origin = req.find(http::field::origin);
  if (origin == req.end() || origin->value() != kAppOrigin) return;
  res.set(http::field::access_control_allow_origin, kAppOrigin);
  res.set(http::field::access_control_expose_headers, "Retry-After");
}

Response preflight(const Request& req) {
  auto res = empty_response(req, http::status::no_content);
  if (res.find(http::field::access_control_allow_origin) != res.end()) {
    res.set(http::field::access_control_allow_methods, "GET, POST, DELETE");
    res.set(http::field::access_control_allow_headers,
            "Authorization, Content-Type, Accept, Accept-Language, Idempotency-Key");
    res.set(http::field::access_control_max_age, "600");
  }
  return res;
}

unsigned short serve(unsigned short port, asio::ssl::context* tls, Handler handler) {
  auto io = std::make_shared<asio::io_context>();
  auto acceptor = std::make_shared<tcp::acceptor>(*io, tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
  const auto bound = acceptor->local_endpoint().port();
  std::thread([io, acceptor, tls, handler = std::move(handler)] {
    for (;;) {
      tcp::socket socket(*io);
      beast::error_code ec;
      acceptor->accept(socket, ec);
      if (ec) continue;
      std::thread([s = std::move(socket), tls, handler]() mutable {
        beast::error_code ec;
        if (tls) {
          beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(s)), *tls);
          beast::get_lowest_layer(stream).expires_after(kTimeout);
          stream.handshake(asio::ssl::stream_base::server, ec);
          if (ec) return;
          session(stream, handler);
          stream.shutdown(ec);
        } else {
          beast::tcp_stream stream(std::move(s));
          session(stream, handler);
          stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
      }).detach();
    }
  }).detach();
  return bound;
}

}  // namespace lab
