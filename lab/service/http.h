// The lab's HTTP vocabulary: requests, answers and the reply through which a
// handler answers, at once or later from another thread (server.h serves them).
#pragma once

// Boost 1.74's asio uses std::exchange without including <utility> in C++20 mode.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lab {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The one answer to one request. Copies share it; the first call delivers and
// later calls are ignored. Until then it keeps its executor's io_context busy,
// so work posted back to executor() (the connection's strand) is never lost.
class Reply {
 public:
  using Executor = boost::asio::any_io_executor;
  Reply(Executor executor, std::function<void(Response)> deliver);
  const Executor& executor() const { return state_->executor; }
  void operator()(Response res) const;

 private:
  struct State {
    Executor executor;
    std::function<void(Response)> deliver;
    std::atomic<bool> done{false};
    std::optional<Executor> work;  // the executor, tracking outstanding work
  };
  std::shared_ptr<State> state_;
};

using Handler = std::function<void(Request req, Reply reply)>;
// A handler that answers every request at once.
Handler sync_handler(std::function<Response(const Request&)> answer);

inline constexpr const char* kAppOrigin = "http://vorna-desk.localhost";

Response json_response(const Request& req, http::status status, const nlohmann::json& body);
Response empty_response(const Request& req, http::status status);
// RFC 9457-style problem document with the service's `code`.
Response problem(const Request& req, http::status status, const std::string& code, const std::string& title);
// The same, naming the fields at fault: `invalid_params` of {"name", "code"}.
Response problem(const Request& req, http::status status, const std::string& code, const std::string& title,
                 const nlohmann::json& invalid_params);
// One entry of `invalid_params`: the field as sent and the machine code of its fault.
nlohmann::json invalid_param(const std::string& name, const std::string& code);

// CORS for the application origin only: exact origin, never "*", no credentials.
void apply_cors(const Request& req, Response& res);
Response preflight(const Request& req);

}  // namespace lab
