// The lab's HTTP vocabulary: a request handler is a function from request to
// response, served over TLS (the API) or plain HTTP (the control port).
#pragma once

// Boost 1.74's asio uses std::exchange without including <utility> in C++20 mode.
#include <utility>

#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace lab {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Handler = std::function<Response(const Request&)>;

inline constexpr const char* kAppOrigin = "http://vorna-desk.localhost";

Response json_response(const Request& req, http::status status, const nlohmann::json& body);
Response empty_response(const Request& req, http::status status);
// RFC 9457-style problem document with the service's `code`.
Response problem(const Request& req, http::status status, const std::string& code, const std::string& title);

// CORS for the application origin only: exact origin, never "*", no credentials.
void apply_cors(const Request& req, Response& res);
Response preflight(const Request& req);

// Serves `handler` on 127.0.0.1:`port` until the process ends; with `tls`, over TLS.
// Returns the bound port (useful with 0). Runs its accept loop on a thread of its own.
unsigned short serve(unsigned short port, boost::asio::ssl::context* tls, Handler handler);

}  // namespace lab
