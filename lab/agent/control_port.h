// A small HTTP/1.1 server on 127.0.0.1 for the agent's control calls: one
// request per connection, a deadline and a body limit on each, answered by a
// pure handler on the agent's thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>

#include "control_http.h"

namespace agent {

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

}  // namespace agent
