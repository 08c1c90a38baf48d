// How the agent reaches the service: TLS to 127.0.0.1 with the service's host
// name as SNI and Host, its certificate pinned by the SHA-256 hash of its
// public key, and the one plain request it makes (the authorization-key list).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "encoding.h"

namespace agent {

struct ServiceOptions {
  std::string host = "api.lab.localhost";
  unsigned short port = 8443;
  std::string spki;  // base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo
  std::string origin() const { return "https://" + host + (port == 443 ? "" : ":" + std::to_string(port)); }
};

// Client TLS that accepts only a certificate whose key has the pinned hash.
void pin_certificate(boost::asio::ssl::context& tls, const std::string& spki);

inline constexpr std::chrono::seconds kKeyListDeadline{5};

// GET /v1/auth/authz-keys on `io`, never blocking it: `done` gets the signed
// list's envelope, or std::nullopt (the reason on stderr) when anything failed
// or `deadline` passed first.
void fetch_key_list(boost::asio::io_context& io, const ServiceOptions& service,
                    std::chrono::steady_clock::duration deadline,
                    std::function<void(std::optional<lab::Bytes>)> done);

}  // namespace agent
