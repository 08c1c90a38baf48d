// The browser closes a moment after its last window went, not at once: the
// closing page's last network work (a keepalive fetch and a WebSocket frame
// sent from its pagehide handler, which end a live remote session at the
// service) runs in the browser's network service and would be cut off with it.
#pragma once

#include <algorithm>
#include <chrono>

namespace vorna::chromium {

inline constexpr std::chrono::milliseconds kCloseGrace{1000};

class CloseGrace {
 public:
  using Clock = std::chrono::steady_clock;

  void last_window_gone(Clock::time_point now) { due_ = now + kCloseGrace; }
  void window_opened() { due_ = kNever; }  // the browser is still wanted
  // True once, when first asked after the grace is over; then nothing is pending.
  bool expire(Clock::time_point now) {
    if (now < due_) return false;
    due_ = kNever;
    return true;
  }
  // How long the loop may sleep: `interval`, or less so it wakes when the grace
  // is over (rounded up, so it never wakes just before and spins).
  std::chrono::milliseconds wait(Clock::time_point now, std::chrono::milliseconds interval) const {
    if (due_ == kNever) return interval;
    return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(due_ - now), std::chrono::milliseconds(0),
                      interval);
  }

 private:
  static constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point due_ = kNever;
};

}  // namespace vorna::chromium
