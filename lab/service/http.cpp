/*
 * Builds the service's HTTP answers and hands each one to its connection. json_response and
 * empty_response make the base answer, uncached and with the CORS headers; both problem overloads
 * start from the first and preflight from the second. Reply carries the finished answer through
 * state shared by its copies, and sync_handler adapts a plain function to that interface.
 */
#include "http.h"

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>

namespace lab {
namespace asio = boost::asio;

Reply::Reply(Executor executor, std::function<void(Response)> deliver)
    : state_(std::make_shared<State>()) {
  state_->executor = executor;
  state_->deliver = std::move(deliver);
  // Tracked work stops the io_context from running out of work while the answer is pending.
  state_->work.emplace(asio::prefer(executor, asio::execution::outstanding_work.tracked));
}

void Reply::operator()(Response res) const {
  // The atomic exchange lets one caller through even when two threads answer at the same moment.
  if (state_->done.exchange(true)) return;
  state_->deliver(std::move(res));
  // Frees what the callback captured, although other copies of the reply may live on. The work is
  // released last, once delivery has been called.
  state_->deliver = nullptr;
  state_->work.reset();
}

Handler sync_handler(std::function<Response(const Request&)> answer) {
  return [answer = std::move(answer)](Request req, Reply reply) { reply(answer(req)); };
}

Response json_response(const Request& req, http::status status, const nlohmann::json& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = body.dump();
  apply_cors(req, res);
  return res;
}

Response empty_response(const Request& req, http::status status) {
  Response res{status, req.version()};
  res.set(http::field::cache_control, "no-store");
  apply_cors(req, res);
  return res;
}

Response problem(const Request& req, http::status status, const std::string& code, const std::string& title) {
  auto res = json_response(req, status, {{"code", code}, {"status", static_cast<int>(status)}, {"title", title}});
  // Replaces the "application/json" set by json_response; set overwrites a field rather than
  // adding a second one.
  res.set(http::field::content_type, "application/problem+json");
  return res;
}

Response problem(const Request& req, http::status status, const std::string& code, const std::string& title,
                 const nlohmann::json& invalid_params) {
  auto res = json_response(req, status,
                           {{"code", code},
                            {"status", static_cast<int>(status)},
                            {"title", title},
                            {"invalid_params", invalid_params}});
  res.set(http::field::content_type, "application/problem+json");
  return res;
}

nlohmann::json invalid_param(const std::string& name, const std::string& code) {
  return {{"name", name}, {"code", code}};
}

void apply_cors(const Request& req, Response& res) {
  // Set before the origin check, so refused origins get it too: a cache must not reuse an answer
  // made for one origin for another.
  res.set(http::field::vary, "Origin");
  const auto origin = req.find(http::field::origin);
  if (origin == req.end() || origin->value() != kAppOrigin) return;
  res.set(http::field::access_control_allow_origin, kAppOrigin);
  res.set(http::field::access_control_expose_headers, "Retry-After");
}

Response preflight(const Request& req) {
  auto res = empty_response(req, http::status::no_content);
  // apply_cors has already judged the origin, so its header serves as the verdict here. Another
  // origin still gets the 204, but without the permissions a browser looks for.
  if (res.find(http::field::access_control_allow_origin) != res.end()) {
    res.set(http::field::access_control_allow_methods, "GET, POST, DELETE");
    res.set(http::field::access_control_allow_headers,
            "Authorization, Content-Type, Accept, Accept-Language, Idempotency-Key");
    res.set(http::field::access_control_max_age, "600");
  }
  return res;
}

}  // namespace lab
