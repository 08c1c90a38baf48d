#include "service_client.h"

// Boost 1.74's asio uses std::exchange without including <utility> in C++20 mode.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

namespace agent {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string spki_of(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  if (length <= 0) return {};
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(der, static_cast<std::size_t>(length), digest, &size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  unsigned char text[64];
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

}  // namespace

void pin_certificate(asio::ssl::context& tls, const std::string& spki) {
  tls.set_verify_mode(asio::ssl::verify_peer);
  // The service's certificate is its own (self-signed): its key is what counts.
  tls.set_verify_callback([spki](bool, asio::ssl::verify_context& ctx) {
    X509_STORE_CTX* store = ctx.native_handle();
    if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    return cert && !spki.empty() && spki_of(cert) == spki;
  });
}

std::optional<lab::Bytes> fetch_key_list(const ServiceOptions& service) {
  try {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    pin_certificate(tls, service.spki);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    SSL_set_tlsext_host_name(stream.native_handle(), service.host.c_str());
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), service.port});
    stream.handshake(asio::ssl::stream_base::client);
    http::request<http::empty_body> req(http::verb::get, "/v1/auth/authz-keys", 11);
    req.set(http::field::host, service.host + ":" + std::to_string(service.port));
    req.set(http::field::accept, "application/json");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    http::read(stream, buffer, parser);
    const auto& res = parser.get();
    if (res.result() != http::status::ok)
      throw std::runtime_error("status " + std::to_string(res.result_int()));
    const auto body = nlohmann::json::parse(res.body());
    auto envelope = lab::base64url_decode(body.at("signed_list").get<std::string>());
    if (!envelope) throw std::runtime_error("signed_list is not base64url");
    beast::error_code ignored;
    stream.shutdown(ignored);
    return envelope;
  } catch (const std::exception& e) {
    std::cerr << "vorna-agent: key list: " << e.what() << '\n';
    return std::nullopt;
  }
}

}  // namespace agent
