/*
 * Turns percent-escaped or raw bytes into well-formed UTF-8, and text into a form that fits on one
 * log line. The path decoder first undoes the escapes into a byte buffer and then passes the whole
 * buffer to utf8_lossy, so a character spread over several escapes is checked as one sequence. The
 * log escaper stands apart: it works byte by byte and lets bytes from 0x80 up through unchecked.
 */
#include "utf8.h"

namespace vorna {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the sequence a lead byte announces, 0 when it cannot start one.
int sequence_length(unsigned char lead) {
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would exceed U+10FFFF, so both
  // fall through to 0 like stray continuation bytes.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte's range narrows for a few lead bytes (overlongs, surrogates,
// values above U+10FFFF: Unicode Table 3-7).
bool second_byte_ok(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const int len = sequence_length(lead);
    if (len == 1) {
      out.push_back(bytes[i++]);
      continue;
    }
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t good = 1;  // bytes of the sequence accepted so far
    while (good < static_cast<std::size_t>(len) && i + good < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + good]);
      const bool ok = good == 1 ? second_byte_ok(lead, b) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (good == static_cast<std::size_t>(len)) {
      out.append(bytes.substr(i, good));
    } else {
      out.append(kReplacement);
    }
    // Skips only the accepted bytes, at least the lead, so the loop always advances and the
    // refused byte is read again as a lead: E2 82 78 gives one U+FFFD, then "x".
    i += good;
  }
  return out;
}

std::string percent_decode_lossy(std::string_view in) {
  std::string raw;
  raw.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        // The decoded byte is not looked at again, so %2541 becomes %41 and not "A".
        i += 2;
        continue;
      }
    }
    raw.push_back(in[i]);
  }
  return utf8_lossy(raw);
}

std::string escape_for_log(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace vorna
