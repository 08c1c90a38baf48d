// The agent's control calls over HTTP, as pure functions of the request: who
// may call (its loopback host names only, no web page) and the JSON answers.
#pragma once

// Boost 1.74's asio uses std::exchange without including <utility> in C++20 mode.
#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <utility>

namespace agent {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The loopback host names of `port` only, no web page's Origin, and JSON for
// POSTs: the refusal, or std::nullopt when the request may be handled.
std::optional<Response> refuse_control(const Request& req, unsigned short port);

Response json_answer(const Request& req, http::status status, const std::string& body);

}  // namespace agent
