// What the host needs of the desktop platform. One backend folder implements it;
// CMake picks the folder, so callers never test for the platform.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/asset_server.h"
#include "core/window_record.h"

namespace vorna::platform {

// The failure's own text; std::nullopt means success.
using Failure = std::optional<std::string>;

// Answers one request to the application origin; `path` is the URL's path,
// still percent-encoded, without query or fragment.
using OriginHandler = std::function<Response(std::string_view path)>;

// The main window and its web view.
class Window {
 public:
  virtual ~Window() = default;
  // From here on every request to `origin` is answered by `handler`, and never
  // reaches the network.
  virtual Failure serve_origin(std::string_view origin, OriginHandler handler) = 0;
  virtual Failure navigate(std::string_view url) = 0;
  // Runs the event loop until the window is closed.
  virtual Failure run() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Per-monitor DPI awareness, once before the first window (Windows only).
  virtual void declare_dpi_awareness() = 0;
  // Window icon, version and manifest resources are the Windows backend's; it
  // returns false where the icon cannot be loaded and the window goes without.
  virtual bool load_window_icon() = 0;
  virtual std::unique_ptr<Window> create_window(const WindowRecord& record, std::string& error) = 0;
};

std::unique_ptr<Platform> make_platform();

}  // namespace vorna::platform
