/*
 * Checks that a PEM certificate is the one an SDP offer names by its fingerprint. The offer is
 * read first, so a bad offer gives its own reason even when the certificate is missing too; then
 * the certificate is re-encoded as DER, hashed and compared.
 */
#include "certificate.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <memory>

#include "cose.h"
#include "sdp.h"

namespace agent {

std::optional<lab::Bytes> certificate_sha256(const std::string& pem) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!in) return std::nullopt;
  const std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return std::nullopt;
  // A null pointer makes i2d_X509 allocate the buffer itself, which is why it is copied and then
  // released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return std::nullopt;
  const lab::Bytes encoded(der, der + length);
  OPENSSL_free(der);
  return lab::cose::sha256(encoded);
}

bool certificate_matches(const std::string& pem, const std::string& offer, std::string& why) {
  const auto named = sdp::fingerprint(offer, why);
  if (!named) return false;
  const auto got = certificate_sha256(pem);
  if (!got) {
    why = "no certificate from the operator";
    return false;
  }
  if (sodium_memcmp(got->data(), named->data(), got->size()) != 0) {
    why = "the operator's certificate is not the one its offer names";
    return false;
  }
  return true;
}

}  // namespace agent
