// The wait before a reconnection attempt: 250 ms doubling to at most 5 s.
#pragma once

#include <algorithm>
#include <chrono>

namespace agent {

inline std::chrono::milliseconds backoff_delay(int attempt) {
  const int shift = std::clamp(attempt, 0, 5);
  return std::min(std::chrono::milliseconds(250 << shift), std::chrono::milliseconds(5000));
}

}  // namespace agent
