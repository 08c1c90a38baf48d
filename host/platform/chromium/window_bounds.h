// Window placement in the browser's outer pixels: the record's sizes are of
// the window's content, so the frame's own size (measured once) is added.
#pragma once

#include <optional>

namespace vorna::chromium {

struct Bounds {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

struct Frame {
  int width = 0, height = 0;  // outer minus inner size
};

// The outer bounds of a content area of `width` × `height` centred in `screen`.
Bounds centred(const Bounds& screen, int width, int height, const Frame& frame);

// New bounds when `current` is smaller than the minimum content size, keeping
// its position; std::nullopt when it is large enough.
std::optional<Bounds> enforce_minimum(const Bounds& current, int min_width, int min_height, const Frame& frame);

}  // namespace vorna::chromium
