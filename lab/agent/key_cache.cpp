/*
 * Keeps the last key list that verified under the root and shares one fetch among callers: refresh
 * queues each callback, and on_fetched runs the queue whether the list was replaced, refused or
 * never came.
 */
#include "key_cache.h"

#include <iostream>
#include <utility>

namespace agent {

KeyCache::KeyCache(lab::Bytes root, Fetch fetch, Clock clock)
    : root_(std::move(root)), fetch_(std::move(fetch)), clock_(std::move(clock)) {}

void KeyCache::refresh(std::function<void()> done) {
  if (!waiting_.empty()) return waiting_.push_back(std::move(done));  // one request at a time
  const auto now = clock_();
  const bool known = list_ && !list_->keys.empty();
  if (known && asked_ && now - *asked_ < kKeyListRefresh) return done();
  asked_ = now;
  waiting_.push_back(std::move(done));
  fetch_([this](std::optional<lab::Bytes> envelope) { on_fetched(std::move(envelope)); });
}

void KeyCache::on_fetched(std::optional<lab::Bytes> envelope) {
  if (envelope) {
    try {
      list_ = lab::readers::read_key_list(*envelope, root_);
    } catch (const lab::cbor::ProtocolError& e) {
      std::cerr << "vorna-agent: key list refused: " << e.code << ": " << e.what() << '\n';
    }
  }
  // Emptied before the callbacks run, so one that calls refresh again does not grow the vector
  // being walked.
  for (auto& done : std::exchange(waiting_, {})) done();
}

}  // namespace agent
