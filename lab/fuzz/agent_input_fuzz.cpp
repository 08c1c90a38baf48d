// What the operator sends the agent: control messages, clipboard frames and the
// offer's SDP text. Each reader refuses with a reason or returns a value within
// the agent's limits; nothing may crash or throw.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "control_message.h"
#include "sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string why;
  switch (data[0] % 3) {
    case 0:
      if (const auto m = agent::read_control(text, why)) {
        if (text.size() > agent::kMaxControlBytes) std::abort();
        if (const auto* move = std::get_if<agent::Move>(&*m))
          if (!(move->x >= 0 && move->x <= 1 && move->y >= 0 && move->y <= 1)) std::abort();
        if (const auto* b = std::get_if<agent::Button>(&*m))
          if (b->button < 0 || b->button > 2) std::abort();
        agent::permission_of(*m);
      } else if (why.empty()) {
        std::abort();
      }
      break;
    case 1:
      if (const auto clip = agent::read_clipboard(text, why)) {
        if (text.size() > agent::kMaxClipboardFrame || clip->size() + 1 != text.size()) std::abort();
      } else if (why.empty()) {
        std::abort();
      }
      break;
    default:
      if (const auto fp = agent::sdp::fingerprint(text, why); fp && fp->size() != 32) std::abort();
      agent::sdp::video_offer(text);
      break;
  }
  return 0;
}
