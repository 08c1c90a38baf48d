// Helpers shared by the lab's tests.
#pragma once

#include <functional>
#include <string>

#include "cbor.h"

namespace lab {

// The code and text of the protocol error `fn` throws, or "" when it succeeds.
inline std::string failure(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const cbor::ProtocolError& e) {
    return e.code + ": " + e.what();
  }
}

}  // namespace lab
