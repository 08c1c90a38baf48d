// vorna-desk-serve PORT: the embedded client over plain HTTP on 127.0.0.1, through
// the very lookup the desktop host uses (same bytes, same headers, for every
// method). For browser
// development and the end-to-end tests; it never listens beyond loopback.
// Boost 1.74's asio uses std::exchange without including <utility> in C++20 mode.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/app_context.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

http::response<http::vector_body<unsigned char>> to_http(const vorna::Response& r, unsigned version,
                                                         bool keep_alive) {
  http::response<http::vector_body<unsigned char>> res{static_cast<http::status>(r.status), version};
  res.set(http::field::content_type, r.content_type);
  if (r.policy) res.set("Content-Security-Policy", *r.policy);
  res.body() = r.body;
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

void serve_connection(tcp::socket socket, const vorna::AssetServer& assets) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    stream.expires_after(kIdleTimeout);
    // Bodies are read and dropped: the host answers a request to the origin
    // the same way whatever its method or body.
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(kBodyLimit);
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const auto& req = parser.get();
    const bool keep_alive = req.keep_alive();
    const std::string_view target(req.target().data(), req.target().size());
    const auto path = target.substr(0, target.find_first_of("?#"));
    auto res = to_http(assets.answer(path), req.version(), keep_alive);
    if (req.method() == http::verb::head) {
      http::response_serializer<http::vector_body<unsigned char>> sr{res};
      http::write_header(stream, sr, ec);
    } else {
      http::write(stream, res, ec);
    }
    if (ec || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vorna-desk-serve PORT (0 picks a free port)\n";
    return 2;
  }
  try {
    const auto port = static_cast<unsigned short>(std::stoi(argv[1]));
    const auto context = vorna::build_app_context(vorna::process_env, vorna::log_to_stderr);
    const auto assets = context.assets;
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), port});
    std::cout << "listening on http://127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
    for (;;) {
      tcp::socket socket(io);
      acceptor.accept(socket);
      std::thread([s = std::move(socket), assets]() mutable { serve_connection(std::move(s), *assets); })
          .detach();
    }
  } catch (const std::exception& e) {
    std::cerr << "vorna-desk-serve: " << e.what() << '\n';
    return 1;
  }
}
