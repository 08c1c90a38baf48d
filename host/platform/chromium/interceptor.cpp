/*
 * Answers each Fetch.requestPaused event with one command that serves, continues or fails the
 * request. decide() picks the route from the URL, the document hook may turn a pass into a
 * failure, and fulfill() builds the served answer from the handler's response. Commands go out on
 * the event's own session and nothing waits for their replies.
 */
#include "interceptor.h"

#include "core/base64.h"

namespace vorna::chromium {

Json Interceptor::fetch_params() {
  return {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}};
}

bool Interceptor::on_event(const Json& message) {
  if (message.value("method", "") != "Fetch.requestPaused") return false;
  const std::string session = message.value("sessionId", "");
  const Json params = message.value("params", Json::object());
  const std::string request_id = params.value("requestId", "");
  const Json request = params.value("request", Json::object());
  // value() throws on anything but an object, so a request of another type counts as an empty URL.
  const std::string url = request.is_object() ? request.value("url", "") : "";
  Decision decision = decide(url, origin_);
  // The hook comes before the route check, so it also hears of documents that are served or
  // failed; its result matters only for kPass.
  if (on_document_ && params.value("resourceType", "") == "Document" &&
      on_document_(params.value("frameId", ""), url, decision.route) && decision.route == Route::kPass) {
    decision.route = Route::kFail;
  }
  switch (decision.route) {
    case Route::kServe:
      fulfill(session, request_id, decision.path);
      break;
    case Route::kPass:
      pipe_.send("Fetch.continueRequest", {{"requestId", request_id}}, session);
      break;
    case Route::kFail:
      pipe_.send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}},
                 session);
      break;
  }
  return true;
}

void Interceptor::fulfill(const std::string& session, const std::string& request_id,
                          const std::string& path) {
  const Response response = handler_(path);
  Json headers = Json::array({{{"name", "Content-Type"}, {"value", response.content_type}}});
  if (response.policy) {
    headers.push_back({{"name", "Content-Security-Policy"}, {"value", *response.policy}});
  }
  // The body travels as base64, since JSON text cannot carry arbitrary bytes.
  pipe_.send("Fetch.fulfillRequest",
             {{"requestId", request_id},
              {"responseCode", response.status},
              {"responseHeaders", headers},
              {"body", base64_encode(response.body)}},
             session);
}

}  // namespace vorna::chromium
