/*
 * Makes a self-signed P-256 certificate for the lab's host, or reuses the pair already in the
 * state folder, and loads it into a TLS context. ensure_certificate() has to come first, because
 * spki_hash() and configure_tls() read the files it leaves behind. OpenSSL objects and open files
 * are released by their owners on every path, including when fail() throws.
 */
#include "tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace lab {
namespace {

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

void fail(const char* what) { throw std::runtime_error(std::string("certificate: ") + what); }

// When the file cannot be opened the constructor throws, so the destructor never runs with a null
// handle.
struct File {
  std::FILE* f;
  explicit File(const std::filesystem::path& p, const char* mode) : f(std::fopen(p.c_str(), mode)) {
    if (!f) fail("cannot open file");
  }
  ~File() { std::fclose(f); }
};

void make_certificate(const Certificate& out) {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  Owned<X509, X509_free> cert(X509_new());
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr)));
  // Starting an hour in the past lets a client whose clock runs slightly behind accept a
  // certificate made just now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kLabHost), -1, -1, 0);
  // Issuer and subject are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::string san = std::string("DNS:") + kLabHost;
  // Browsers match the host against this extension and ignore the common name, so the certificate
  // would be refused without it.
  Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str()));
  if (!ext || !X509_add_ext(cert.get(), ext.get(), -1)) fail("subjectAltName");
  // Signing comes last because the signature covers the fields and extensions set above.
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) fail("signing");
  {
    File f(out.key, "w");
    if (!PEM_write_PrivateKey(f.f, key.get(), nullptr, nullptr, 0, nullptr, nullptr)) fail("writing the key");
  }
  std::filesystem::permissions(out.key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  File f(out.cert, "w");
  if (!PEM_write_X509(f.f, cert.get())) fail("writing the certificate");
}

}  // namespace

Certificate ensure_certificate(const std::filesystem::path& state_dir) {
  std::filesystem::create_directories(state_dir);
  Certificate c{state_dir / "lab-cert.pem", state_dir / "lab-key.pem"};
  // If either file is missing both are made again, since a certificate is of use only with its own
  // key.
  if (!std::filesystem::exists(c.cert) || !std::filesystem::exists(c.key)) make_certificate(c);
  return c;
}

std::string spki_hash(const std::filesystem::path& cert_path) {
  File f(cert_path, "r");
  Owned<X509, X509_free> cert(PEM_read_X509(f.f, nullptr, nullptr, nullptr));
  if (!cert) fail("reading the certificate");
  unsigned char* der = nullptr;
  // With a null `der`, OpenSSL allocates the buffer itself, hence the OPENSSL_free() below.
  const int length = i2d_PUBKEY(X509_get0_pubkey(cert.get()), &der);
  if (length <= 0) fail("encoding the public key");
  unsigned char digest[32];
  unsigned int digest_length = 0;
  EVP_Digest(der, static_cast<std::size_t>(length), digest, &digest_length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  unsigned char text[64];
  // The 32 bytes become 44 characters and a terminating NUL, which fit in `text`; `n` leaves the
  // NUL out.
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(digest_length));
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

void configure_tls(boost::asio::ssl::context& context, const Certificate& certificate) {
  context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                      boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                      boost::asio::ssl::context::no_tlsv1_1);
  context.use_certificate_chain_file(certificate.cert.string());
  context.use_private_key_file(certificate.key.string(), boost::asio::ssl::context::pem);
}

}  // namespace lab
