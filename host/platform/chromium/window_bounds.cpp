/*
 * Turns content sizes into outer window bounds by adding the frame, counting a negative frame
 * measurement as zero.
 */
#include "window_bounds.h"

#include <algorithm>

namespace vorna::chromium {

Bounds centred(const Bounds& screen, int width, int height, const Frame& frame) {
  const int outer_w = width + std::max(0, frame.width);
  const int outer_h = height + std::max(0, frame.height);
  // A window larger than the screen starts at the screen's edge: 1000 wide on 800 gives offset 0,
  // not -100.
  return {screen.left + std::max(0, (screen.width - outer_w) / 2),
          screen.top + std::max(0, (screen.height - outer_h) / 2), outer_w, outer_h};
}

std::optional<Bounds> enforce_minimum(const Bounds& current, int min_width, int min_height, const Frame& frame) {
  const int outer_w = min_width + std::max(0, frame.width);
  const int outer_h = min_height + std::max(0, frame.height);
  if (current.width >= outer_w && current.height >= outer_h) return std::nullopt;
  // Each side grows on its own, so a tall but narrow window keeps its height.
  return Bounds{current.left, current.top, std::max(current.width, outer_w), std::max(current.height, outer_h)};
}

}  // namespace vorna::chromium
