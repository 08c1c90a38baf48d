/*
 * Converts between raw bytes and their text forms, with libsodium doing base64url, hexadecimal and
 * randomness, and plain loops doing base32 and the UTF-8 check. Decoders of text that may be
 * malformed return nullopt, while hex_decode throws. The functions share no state; new_id is
 * simply random_bytes passed through base64url.
 */
#include "encoding.h"

#include <sodium.h>

#include <ctime>
#include <stdexcept>

namespace lab {

std::string base64url(const Bytes& bytes) {
  // The macro counts the closing NUL: 16 bytes need 22 characters plus one, 23 in all. NUL is not
  // in the alphabet, so the first one found marks where to cut.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

std::string base64url(std::string_view text) { return base64url(Bytes(text.begin(), text.end())); }

std::optional<Bytes> base64url_decode(std::string_view text) {
  Bytes out(text.size() * 3 / 4 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character without reporting
  // failure, so the end must be compared too. This also refuses '=' padding.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<Bytes> base32_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  Bytes out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    // Old bits shift off the top of the unsigned buffer harmlessly, as only the low `bits` count.
    // "MY" is 12 then 24, ten bits 0110011000: the first eight give 0x66 and the last two are
    // dropped.
    buffer = (buffer << 5) | static_cast<unsigned>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

Bytes hex_decode(std::string_view text) {
  Bytes out(text.size() / 2);
  std::size_t length = 0;
  // With no end pointer the call itself fails on leftover characters or an odd digit.
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr) != 0) {
    throw std::invalid_argument("invalid hexadecimal");
  }
  out.resize(length);
  return out;
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  randombytes_buf(out.data(), n);
  return out;
}

std::string new_id() { return base64url(random_bytes(16)); }

std::string iso8601(std::int64_t unix_seconds) {
  const std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<std::int64_t> parse_iso8601(std::string_view text) {
  std::tm tm{};
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // strptime also takes single-digit months and days, so the length of 20 forces the full form.
  // timegm then reads the fields as UTC, whatever the local zone.
  if (!end || *end != '\0' || copy.size() != 20) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

// Well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates, at most U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its n followers must all be there, or the loop below would read past the
    // end.
    if (s.size() - i <= static_cast<std::size_t>(n)) return false;
    for (int k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((b & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3f);
    }
    // The least code point that needs this many bytes. The pair c0 af decodes to 0x2f, under 0x80,
    // and is refused as an overlong form.
    const std::uint32_t min = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += static_cast<std::size_t>(n) + 1;
  }
  return true;
}

}  // namespace lab
