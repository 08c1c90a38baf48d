/*
 * Sends numbered commands to the browser and matches its answers to them by id. send() writes a
 * message and keeps its callback in pending_; pump() gathers input in buffer_, cuts it at each NUL
 * and hands the pieces to dispatch(). Callbacks run inside pump(), on the caller's stack. A failed
 * write or a read that ends the stream sets closed_, after which send() and pump() refuse at once.
 */
#include "devtools_pipe.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vorna::chromium {

bool DevToolsPipe::send(const std::string& method, Json params, const std::string& session_id,
                        Reply reply) {
  if (closed_) return false;
  const long id = next_id_++;
  Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  std::string text = message.dump();
  text.push_back('\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(write_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Registering after the write loses no answer, as input is read only in pump(). An empty
  // std::function would throw when called, hence the no-op.
  pending_[id] = reply ? std::move(reply) : Reply([](const Json&) {});
  return true;
}

std::optional<Json> DevToolsPipe::call(const std::string& method, Json params,
                                       const std::string& session_id) {
  std::optional<Json> answer;
  if (!send(method, std::move(params), session_id, [&](const Json& m) { answer = m; })) {
    return std::nullopt;
  }
  // Events and other commands' replies that arrive meanwhile are dispatched here too.
  while (!answer) {
    if (!pump()) return std::nullopt;
  }
  return answer;
}

bool DevToolsPipe::pump(int timeout_ms) {
  if (closed_) return false;
  pollfd pfd{read_fd_, POLLIN, 0};
  const int ready = poll(&pfd, 1, timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char chunk[65536];
  const ssize_t n = read(read_fd_, chunk, sizeof chunk);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = buffer_.find('\0')) != std::string::npos) {
    const std::string text = buffer_.substr(0, end);
    // Removed before dispatch, since a callback may use call() and re-enter pump(), which would
    // otherwise meet the same message again.
    buffer_.erase(0, end + 1);
    dispatch(text);
  }
  return true;
}

void DevToolsPipe::dispatch(const std::string& text) {
  const Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return;
  if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    const auto it = pending_.find(id->get<long>());
    if (it == pending_.end()) return;
    // Taken out of the map first, so the reply can send or pump without touching a live entry.
    Reply reply = std::move(it->second);
    pending_.erase(it);
    reply(message);
    return;
  }
  if (message.contains("method")) on_event_(message);
}

}  // namespace vorna::chromium
