/*
 * Builds WebSocket frames byte by byte, so that they can break the protocol on purpose, and reads
 * the close code from the raw bytes that come back. Each entry of malformed_frames pairs the
 * frames to send with the code expected; encode turns one frame into bytes, to follow the request
 * from agent_upgrade_request, and close_code takes the reply from its HTTP head onwards.
 */
#include "raw_frames.h"

namespace lab {
namespace {

// High byte first, as the protocol wants: 1005 becomes 0x03 0xED.
std::string close_payload(std::uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

unsigned byte_at(const std::string& bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

}  // namespace

std::string encode(const RawFrame& f) {
  std::string out(1, static_cast<char>(f.head));
  // A length set in the frame wins over the real payload size, so a frame can announce far more
  // than it carries.
  const std::uint64_t length = f.length.value_or(f.payload.size());
  const unsigned mask_bit = f.masked ? 0x80 : 0;
  if (length < 126) {
    out += static_cast<char>(mask_bit | length);
  } else if (length <= 0xffff) {
    // 126 says that two length bytes follow, 127 below that eight do: 9000 is sent as 126, 0x23,
    // 0x28.
    out += static_cast<char>(mask_bit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
  }
  const std::string key = "\x12\x34\x56\x78";
  if (f.masked) out += key;
  for (std::size_t i = 0; i < f.payload.size(); ++i)
    out += static_cast<char>(f.payload[i] ^ (f.masked ? key[i % 4] : 0));
  return out;
}

std::string agent_upgrade_request(const std::string& device_id) {
  return "GET /v1/signaling/devices/" + device_id +
         " HTTP/1.1\r\nHost: api.lab.localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: vorna-desk.f5.v1\r\n\r\n";
}

std::optional<int> close_code(const std::string& bytes) {
  std::size_t at = bytes.find("\r\n\r\n");
  if (at == std::string::npos) return std::nullopt;
  // Walks over whole frames until a close appears. Server frames are unmasked, so the payload
  // starts right after the length.
  for (at += 4; at + 2 <= bytes.size();) {
    const unsigned opcode = byte_at(bytes, at) & 0x0f;
    std::size_t length = byte_at(bytes, at + 1) & 0x7f;
    std::size_t start = at + 2;
    if (length == 126) {
      if (start + 2 > bytes.size()) return std::nullopt;
      length = (byte_at(bytes, start) << 8) | byte_at(bytes, start + 1);
      start += 2;
    } else if (length == 127) {
      return std::nullopt;  // the lab sends nothing this large before a close
    }
    // The frame is cut off, so no code can be read yet.
    if (start + length > bytes.size()) return std::nullopt;
    // 1005 is the protocol's value for a close that carries no code.
    if (opcode == 0x8) return length < 2 ? 1005 : static_cast<int>((byte_at(bytes, start) << 8) | byte_at(bytes, start + 1));
    at = start + length;
  }
  return std::nullopt;
}

const std::vector<MalformedCase>& malformed_frames() {
  // In the first byte 0x80 marks the final fragment and the low four bits are the opcode, so 0x09
  // is a ping that is not final.
  static const std::vector<MalformedCase> cases = {
      {"a reserved opcode", {{0x83, "x"}}, 1002},
      {"an unmasked frame from the client", {{0x81, "{\"type\":\"hello\"}", false}}, 1002},
      {"RSV1 without a negotiated extension", {{0xC1, "x"}}, 1002},
      {"a continuation with nothing to continue", {{0x80, "x"}}, 1002},
      {"a text that is not UTF-8", {{0x81, "\xff\xfe\xfd"}}, 1007},
      {"an overlong UTF-8 form", {{0x81, "\xc0\xaf"}}, 1007},
      {"a message over the limit before sign-in", {{0x82, std::string(9000, 'a')}}, 1009},
      {"a length announced beyond any limit", {{0x82, "", true, std::uint64_t{1} << 40}}, 1009},
      // Beyond any limit as well: too big before it is malformed (RFC 6455 allows either).
      {"a length with its top bit set", {{0x82, "", true, std::uint64_t{1} << 63}}, 1009},
      {"a ping longer than 125 bytes", {{0x89, std::string(126, 'p')}}, 1002},
      {"a fragmented ping", {{0x09, "p"}}, 1002},
      {"a text interrupted by a new text", {{0x01, "{\"ty"}, {0x81, "pe\"}"}}, 1002},
      {"a close with a one-byte payload", {{0x88, "\x03"}}, 1002},
      {"a close with the reserved code 1005", {{0x88, close_payload(1005)}}, 1002},
      {"a close with the unassigned code 999", {{0x88, close_payload(999)}}, 1002},
      {"a close whose reason is not UTF-8", {{0x88, close_payload(1000) + "\xff"}}, 1002},
  };
  return cases;
}

}  // namespace lab
