// The authorization-key list the agent goes by: read under the pinned root,
// and asked of the service again at most every few seconds (at once while no
// key is known), one request at a time, however often a session asks. The
// service lists a key a minute before it signs with it; a lab that puts a new
// key in use at once is still followed within seconds.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "readers.h"

namespace agent {

inline constexpr std::chrono::seconds kKeyListRefresh{5};

class KeyCache {
 public:
  // Asks the service for the signed list; calls back with its envelope or std::nullopt.
  using Fetch = std::function<void(std::function<void(std::optional<lab::Bytes>)>)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  KeyCache(lab::Bytes root, Fetch fetch, Clock clock = std::chrono::steady_clock::now);

  const std::optional<lab::readers::KeyList>& list() const { return list_; }
  // Asks the service again when it may; `done` runs once it answered, or at
  // once when it was asked too recently.
  void refresh(std::function<void()> done);

 private:
  void on_fetched(std::optional<lab::Bytes> envelope);

  lab::Bytes root_;
  Fetch fetch_;
  Clock clock_;
  std::optional<lab::readers::KeyList> list_;
  std::optional<std::chrono::steady_clock::time_point> asked_;
  std::vector<std::function<void()>> waiting_;  // while a request is out
};

}  // namespace agent
