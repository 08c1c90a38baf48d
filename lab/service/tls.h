// The lab's self-signed certificate for api.lab.localhost, made once per state
// folder (never committed), and the hash by which a browser is told to trust it.
#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/ssl.hpp>

namespace lab {

inline constexpr const char* kLabHost = "api.lab.localhost";

struct Certificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// Loads the pair from `state_dir`, making it first when missing. Throws on failure.
Certificate ensure_certificate(const std::filesystem::path& state_dir);

// Base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo (the form of
// Chromium's --ignore-certificate-errors-spki-list).
std::string spki_hash(const std::filesystem::path& cert);

void configure_tls(boost::asio::ssl::context& context, const Certificate& certificate);

}  // namespace lab
