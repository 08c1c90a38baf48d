// JSON messages over the browser's debugging pipe, each ended by a NUL byte.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorna::chromium {

using Json = nlohmann::json;

class DevToolsPipe {
 public:
  using Reply = std::function<void(const Json& message)>;  // holds "result" or "error"
  using EventHandler = std::function<void(const Json& message)>;

  DevToolsPipe(int write_fd, int read_fd, EventHandler on_event)
      : write_fd_(write_fd), read_fd_(read_fd), on_event_(std::move(on_event)) {}

  // Sends a command; `reply` runs from pump() when its answer arrives.
  bool send(const std::string& method, Json params, const std::string& session_id = {},
            Reply reply = {});
  // Sends and pumps until the answer arrives; std::nullopt when the pipe closed.
  std::optional<Json> call(const std::string& method, Json params, const std::string& session_id = {});
  // Reads and dispatches messages; false once the browser has closed the pipe.
  // With timeout_ms >= 0, also returns true after that long without input.
  bool pump(int timeout_ms = -1);

 private:
  void dispatch(const std::string& text);

  int write_fd_;
  int read_fd_;
  EventHandler on_event_;
  long next_id_ = 1;
  std::map<long, Reply> pending_;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace vorna::chromium
