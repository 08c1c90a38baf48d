// Byte encodings the lab speaks: unpadded base64url (identifiers, tokens),
// base32 (TOTP secrets, RFC 4648 section 6), ISO 8601 times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lab {

using Bytes = std::vector<unsigned char>;

std::string base64url(const Bytes& bytes);
std::string base64url(std::string_view text);
std::optional<Bytes> base64url_decode(std::string_view text);
std::optional<Bytes> base32_decode(std::string_view text);
// Lower- or upper-case hexadecimal, two digits a byte (test vectors).
Bytes hex_decode(std::string_view text);
Bytes random_bytes(std::size_t n);
// 16 random bytes as 22 characters of base64url.
std::string new_id();
// Well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates, at most U+10FFFF.
bool valid_utf8(std::string_view text);
std::string iso8601(std::int64_t unix_seconds);
// "YYYY-MM-DDTHH:MM:SSZ" (what iso8601 writes) back to Unix seconds.
std::optional<std::int64_t> parse_iso8601(std::string_view text);

}  // namespace lab
