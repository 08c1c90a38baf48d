// Signaling frames from a peer: refused with a reason, or a message that the
// writer accepts and that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messages.h"

using namespace lab;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto message = messages::read(frame, messages::kSessionCap, error);
  if (!message) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const std::string written = messages::write(*message);
  const auto again = messages::read(written, messages::kSessionCap, error);
  // The writer reorders members; the same members with the same values must come back.
  if (!again || nlohmann::json::parse(again->dump()) != nlohmann::json::parse(message->dump())) std::abort();
  return 0;
}
