// One side of a signaling connection over a test WebSocket client, its
// messages read as JSON; the lab's tests and lab_load both speak through it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "messages.h"
#include "ws_client.h"

namespace lab {

using Msg = nlohmann::ordered_json;

inline Msg parse(const std::optional<std::string>& frame) {
  return frame ? Msg::parse(*frame, nullptr, false) : Msg();
}

struct Side {
  std::unique_ptr<WsClient> ws;
  std::optional<std::string> last;  // the text of the latest message read
  std::chrono::milliseconds patience{3000};  // how long a read waits unless told

  Msg next() { return next(patience); }
  Msg next(std::chrono::milliseconds wait) {
    last = ws->read(wait);
    return parse(last);
  }
  // Skips messages until one of `type` comes (null after `wait` without one).
  Msg until(const std::string& type) { return until(type, patience); }
  Msg until(const std::string& type, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      const Msg m =
          next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (m.is_null()) break;
      if (m["type"] == type) return m;
    }
    return Msg();
  }
  void send(const Msg& m) { ws->send(messages::write(m)); }
};

}  // namespace lab
