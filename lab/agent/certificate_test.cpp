// The operator's DTLS certificate hashed as an SDP a=fingerprint names it:
// PEM to DER to SHA-256, against the offer's fingerprint text in either case,
// at session or media level.
#include "certificate.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

// A self-signed P-256 certificate; `openssl x509 -fingerprint -sha256` gives kFingerprint.
const std::string kPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfjCCASOgAwIBAgIUQrHMgsR4MWHSAXgXCJ/Rqoot+PowCgYIKoZIzj0EAwIw\n"
    "EzERMA8GA1UEAwwIb3BlcmF0b3IwIBcNMjYxMjE2MDkwOTQ0WhgPMjEyNjExMjIw\n"
    "OTA5NDRaMBMxETAPBgNVBAMMCG9wZXJhdG9yMFkwEwYHKoZIzj0CAQYIKoZIzj0D\n"
    "AQcDQgAEYPWzB6UZaMeEEfqQW0qv6zZOykVM7KnZq+m8B5eoEbORj/vRatMgdylb\n"
    "f5LcBR1T/D9CLIgN+OBEIxUK/OSUD6NTMFEwHQYDVR0OBBYEFBP+8khhQocMlw6V\n"
    "vLkq75vfvLIVMB8GA1UdIwQYMBaAFBP+8khhQocMlw6VvLkq75vfvLIVMA8GA1Ud\n"
    "EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhAMMfEHZua5Fotnysw3Inn6r5\n"
    "fj6Nep0mpmqKyb61osz+AiEA4upZAsVGe86kU0GT6LpQpJk9HSgUr5ZZ5dGZU4IQ\n"
    "QO4=\n"
    "-----END CERTIFICATE-----\n";
// Upper-case hex with colons, 32 bytes. The tests derive their variants from this text, so it must
// change together with kPem.
const std::string kFingerprint =
    "38:9C:B9:0A:89:36:F1:D4:54:BC:E0:C6:B2:A5:11:7A:74:DF:01:0D:B9:6E:41:BA:DF:DA:A6:7C:4A:46:1D:A8";

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char may hold.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each case pairs a certificate with an offer and the expected reason. The reasons are compared
// word for word, so rewording one in certificate.cpp or in the SDP reader breaks this test.
TEST(Certificate, ItsSha256IsWhatTheOfferMustName) {
  const std::string head = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  const std::string media = "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
  std::string other = kFingerprint;
  // Changes only the last hex digit, here "A8" to "A0". The text stays a well-formed fingerprint,
  // so the case gets past the SDP reader and fails at the comparison of the hashes.
  other.back() = other.back() == '0' ? '1' : '0';
  // The head ends before the first m= line, so a fingerprint put between head and media is at
  // session level and one after media is at media level. The case without colons drops only the
  // first one, giving "389C:B9:...", to show that a single missing separator is enough for a
  // refusal.
  const struct {
    const char* name;
    std::string pem, offer;
    const char* why;  // nullptr: it matches
  } cases[] = {
      {"media level, upper case", kPem, head + media + "a=fingerprint:sha-256 " + kFingerprint + "\r\n",
       nullptr},
      {"media level, lower case", kPem,
       head + media + "a=fingerprint:SHA-256 " + lower(kFingerprint) + "\r\n", nullptr},
      {"session level", kPem, head + "a=fingerprint:sha-256 " + kFingerprint + "\r\n" + media, nullptr},
      {"another certificate's", kPem, head + media + "a=fingerprint:sha-256 " + other + "\r\n",
       "the operator's certificate is not the one its offer names"},
      {"session and media level differ", kPem,
       head + "a=fingerprint:sha-256 " + other + "\r\n" + media + "a=fingerprint:sha-256 " + kFingerprint +
           "\r\n",
       "SDP com fingerprints DTLS divergentes"},
      {"without colons", kPem,
       head + media + "a=fingerprint:sha-256 " + std::string(kFingerprint).erase(2, 1) + "\r\n",
       "a=fingerprint com hex inválido"},
      {"no certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       head + media + "a=fingerprint:sha-256 " + kFingerprint + "\r\n", "no certificate from the operator"},
      {"nothing", "", head + media + "a=fingerprint:sha-256 " + kFingerprint + "\r\n",
       "no certificate from the operator"},
  };
  for (const auto& c : cases) {
    std::string why;
    // The name is printed on failure, as all cases share this one assertion. The reason is
    // compared only where a refusal is expected.
    EXPECT_EQ(certificate_matches(c.pem, c.offer, why), c.why == nullptr) << c.name;
    if (c.why) EXPECT_EQ(why, c.why) << c.name;
  }
}

// Rebuilds the fingerprint text from the digest, so certificate_sha256 is tested without the SDP
// reader. Hashing the PEM text, with its base64 and header lines, would give another value.
TEST(Certificate, HashesTheDerNotThePemText) {
  const auto digest = certificate_sha256(kPem);
  ASSERT_TRUE(digest);
  std::string hex;
  for (unsigned char b : *digest) {
    // Room for a colon, two hex digits and the terminating zero.
    char part[4];
    // Only the first byte goes without a colon: 0x38 gives "38", then 0x9C gives ":9C".
    std::snprintf(part, sizeof part, hex.empty() ? "%02X" : ":%02X", b);
    hex += part;
  }
  EXPECT_EQ(hex, kFingerprint);
}

}  // namespace
}  // namespace agent
