// A small HTTP/1.1 server on 127.0.0.1 for the agent's control calls: one
// request per connection, a deadline and a body limit on each, answered by a
// pure handler on the agent's thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace agent {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Handler = std::function<Response(const Request&)>;

class ControlPort {
 public:
  // Listens on 127.0.0.1:`port`; throws when it cannot.
  ControlPort(boost::asio::io_context& io, unsigned short port, Handler handler);
  ~ControlPort();
  unsigned short port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The loopback host names of `port` only, no web page's Origin, and JSON for
// POSTs: the refusal, or std::nullopt when the request may be handled.
std::optional<Response> refuse_control(const Request& req, unsigned short port);

Response json_answer(const Request& req, http::status status, const std::string& body);

}  // namespace agent
