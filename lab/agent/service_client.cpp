/*
 * Fetches the key list over pinned TLS as a chain of asynchronous steps: connect, handshake,
 * write, read. Each step's handler starts the next or ends the chain in finish(), which closes the
 * socket and hands over the result. A KeyListFetch has no outside owner; its pending handler keeps
 * it alive. pin_certificate() stands apart from the fetch so that other TLS clients can use the
 * same rule, and it must run before a stream is made from the context.
 */
#include "service_client.h"

// Boost 1.74's asio uses std::exchange without including <utility> in C++20 mode.
#include <openssl/evp.h>
#include <openssl/x509.h>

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

// Returns the base64 of the SHA-256 over the DER form of the public key, or an empty string when
// the key cannot be encoded. Because `der` starts as null, OpenSSL allocates the buffer, which
// must be freed here.
std::string spki_of(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  if (length <= 0) return {};
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(der, static_cast<std::size_t>(length), digest, &size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  // A 32-byte digest becomes 44 characters plus a NUL, so 64 bytes are enough; the returned length
  // leaves the NUL out.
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
    // Depth 0 is the server's own certificate. The ones above it are passed over, since the key at
    // depth 0 decides.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    // The test for an empty pin matters: spki_of() returns an empty string on failure, which would
    // otherwise equal a pin that was not set.
    return cert && !spki.empty() && spki_of(cert) == spki;
  });
}

namespace {

// One request, each step an asynchronous call under one deadline.
struct KeyListFetch : std::enable_shared_from_this<KeyListFetch> {
  KeyListFetch(asio::io_context& io, const ServiceOptions& service,
               std::function<void(std::optional<lab::Bytes>)> done)
      : tls(pinned(service.spki)), stream(io, tls), done(std::move(done)) {
    SSL_set_tlsext_host_name(stream.native_handle(), service.host.c_str());
    request.set(http::field::host, service.host + ":" + std::to_string(service.port));
    request.set(http::field::accept, "application/json");
    // A body over 64 KiB makes the read fail, and the fetch ends without a list.
    parser.body_limit(64 * 1024);
  }

  static asio::ssl::context pinned(const std::string& spki) {
    asio::ssl::context tls(asio::ssl::context::tls_client);
    pin_certificate(tls, spki);  // before the stream's SSL object copies the settings
    return tls;
  }

  // Must be called on an object held by a shared_ptr, as shared_from_this() requires. Each handler
  // captures `self`, so the object lives until the last step is done.
  void start(unsigned short port, std::chrono::steady_clock::duration deadline) {
    // The deadline covers every step after it, the TLS handshake's reads and writes too.
    beast::get_lowest_layer(stream).expires_after(deadline);
    beast::get_lowest_layer(stream).async_connect(
        {asio::ip::make_address("127.0.0.1"), port}, [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->finish(ec, "connect");
          self->stream.async_handshake(asio::ssl::stream_base::client, [self](beast::error_code ec) {
            if (ec) return self->finish(ec, "handshake");
            http::async_write(self->stream, self->request, [self](beast::error_code ec, std::size_t) {
              if (ec) return self->finish(ec, "write");
              http::async_read(self->stream, self->buffer, self->parser,
                               [self](beast::error_code ec, std::size_t) { self->on_read(ec); });
            });
          });
        });
  }

  // A wrong status, bad JSON or bad base64url is logged here and leaves `result` empty. finish()
  // then gets a null step, so it does not log a second time.
  void on_read(beast::error_code ec) {
    if (ec) return finish(ec, "read");
    try {
      const auto& res = parser.get();
      if (res.result() != http::status::ok)
        throw std::runtime_error("status " + std::to_string(res.result_int()));
      const auto body = nlohmann::json::parse(res.body());
      auto envelope = lab::base64url_decode(body.at("signed_list").get<std::string>());
      if (!envelope) throw std::runtime_error("signed_list is not base64url");
      result = std::move(envelope);
    } catch (const std::exception& e) {
      std::cerr << "vorna-agent: key list: " << e.what() << '\n';
    }
    finish({}, nullptr);
  }

  void finish(beast::error_code ec, const char* step) {
    if (step) std::cerr << "vorna-agent: key list: " << step << ": " << ec.message() << '\n';
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
    // `done` is emptied before it is called, so it runs at most once and whatever it captured is
    // released afterwards.
    if (done) std::exchange(done, nullptr)(std::move(result));
  }

  // Declared before `stream`, which is constructed from it; members are initialized in order of
  // declaration.
  asio::ssl::context tls;
  beast::ssl_stream<beast::tcp_stream> stream;
  http::request<http::empty_body> request{http::verb::get, "/v1/auth/authz-keys", 11};
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  std::function<void(std::optional<lab::Bytes>)> done;
  std::optional<lab::Bytes> result;
};

}  // namespace

void fetch_key_list(asio::io_context& io, const ServiceOptions& service,
                    std::chrono::steady_clock::duration deadline,
                    std::function<void(std::optional<lab::Bytes>)> done) {
  // The temporary pointer is gone when this returns; by then the connect handler holds its own.
  // `done` is called later from `io`, not from inside this call.
  std::make_shared<KeyListFetch>(io, service, std::move(done))->start(service.port, deadline);
}

}  // namespace agent
