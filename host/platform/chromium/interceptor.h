// Answers the browser's paused requests: the application origin from memory,
// its host under any other scheme, port or user info failed, everything else
// let through. Every request of every target is paused, so the decision is
// made on the parsed URL, never on a pattern the browser matches as text.
#pragma once

#include <functional>
#include <string>

#include "devtools_pipe.h"
#include "origin_url.h"
#include "platform/platform.h"

namespace vorna::chromium {

// Told of every document request (the frame that would load it, its URL and
// the route decided for it); true fails a request that would go to the network.
using DocumentHook = std::function<bool(const std::string& frame_id, const std::string& url, Route route)>;

class Interceptor {
 public:
  Interceptor(DevToolsPipe& pipe, std::string_view origin, platform::OriginHandler handler,
              DocumentHook on_document = {})
      : pipe_(pipe), origin_(parse_app_origin(origin)), handler_(std::move(handler)), on_document_(std::move(on_document)) {}

  // Parameters of Fetch.enable: every URL, at the request stage.
  static Json fetch_params();

  // Handles Fetch.requestPaused; false for any other message.
  bool on_event(const Json& message);

 private:
  void fulfill(const std::string& session, const std::string& request_id, const std::string& path);

  DevToolsPipe& pipe_;
  AppOrigin origin_;
  platform::OriginHandler handler_;
  DocumentHook on_document_;
};

}  // namespace vorna::chromium
