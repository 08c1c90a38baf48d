// WebSocket frames written byte by byte, for the tests and the load program
// that send what a broken or hostile peer would, and the malformed frames
// they send with the close code RFC 6455 (section 7.4.1) gives each fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lab {

struct RawFrame {
  unsigned char head;  // FIN, RSV and opcode
  std::string payload;
  bool masked = true;
  std::optional<std::uint64_t> length = std::nullopt;  // announced instead of the payload's
};

std::string encode(const RawFrame& f);

// The upgrade request of an agent's signaling connection to the lab device `device_id`.
std::string agent_upgrade_request(const std::string& device_id);

// The code of the first close frame in `bytes` after the upgrade's answer
// (1005 for one without a code), or nothing when none came.
std::optional<int> close_code(const std::string& bytes);

struct MalformedCase {
  const char* name;
  std::vector<RawFrame> frames;
  int code;  // the close code the lab answers with
};
// Each case is sent on a fresh connection, before the handshake's hello.
const std::vector<MalformedCase>& malformed_frames();

}  // namespace lab
