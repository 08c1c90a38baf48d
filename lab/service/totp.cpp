/*
 * Computes time-based one-time codes and finds which nearby time step a given code belongs to.
 * totp_match() calls totp() with its default six digits and 30 seconds, so its own arithmetic uses
 * 30 as well.
 */
#include "totp.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>

namespace lab {

std::string totp(const Bytes& secret, std::int64_t unix_time, int digits, int step_seconds, TotpHash hash) {
  const std::uint64_t counter = static_cast<std::uint64_t>(unix_time / step_seconds);
  unsigned char message[8];
  // The counter is hashed as eight bytes, highest first.
  for (int i = 0; i < 8; ++i) message[i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
  const EVP_MD* md = hash == TotpHash::sha1 ? EVP_sha1() : hash == TotpHash::sha256 ? EVP_sha256() : EVP_sha512();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()), message, sizeof message, mac, &length);
  // Dynamic truncation, RFC 4226 section 5.3.
  const int offset = mac[length - 1] & 0x0f;
  // The offset is at most 15, so the four bytes end at index 18, inside even SHA-1's 20. The top
  // bit is cleared to leave 31 bits.
  const std::uint32_t binary = (mac[offset] & 0x7fu) << 24 | mac[offset + 1] << 16 | mac[offset + 2] << 8 |
                               mac[offset + 3];
  std::uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  // Leading zeros are part of the code: 81804 becomes "081804".
  return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

std::int64_t totp_match(const Bytes& secret, std::int64_t unix_time, const std::string& code) {
  for (int delta : {0, -1, 1}) {
    const std::int64_t t = unix_time + delta * 30;
    if (t < 0) continue;
    // Constant time: how much of a guess is right must not show in the timing.
    const std::string expected = totp(secret, t);
    // Returns the step that matched, not the current one: at time 59, the previous step's code
    // gives 0.
    if (code.size() == expected.size() && CRYPTO_memcmp(expected.data(), code.data(), code.size()) == 0) return t / 30;
  }
  return -1;
}

}  // namespace lab
