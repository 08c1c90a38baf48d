// How the agent reaches the service: TLS to 127.0.0.1 with the service's host
// name as SNI and Host, its certificate pinned by the SHA-256 hash of its
// public key, and the one plain request it makes (the authorization-key list).
#pragma once

#include <boost/asio/ssl/context.hpp>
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

// GET /v1/auth/authz-keys: the signed list's envelope, or std::nullopt (the
// reason on stderr). Blocks for at most a few seconds.
std::optional<lab::Bytes> fetch_key_list(const ServiceOptions& service);

}  // namespace agent
