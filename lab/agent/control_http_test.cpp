// Who may use the agent's control port: its own loopback names and port, no
// web page, JSON for POSTs.
#include "control_http.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

// Each row departs from an allowed request in one respect, so a refusal points to a single rule:
// host name, port, origin or content type. The charset row passes because the type is cut at the
// first semicolon before it is compared.
TEST(ControlHttp, OnlyItsLoopbackNamesWithoutAPageAndJsonPosts) {
  const struct {
    const char* name;
    http::verb verb;
    const char* host;
    const char* origin;
    const char* type;
    // The expected HTTP status of the refusal: 403 for host and origin, 415 for a POST that is not
    // JSON.
    int refused;  // 0: allowed
  } cases[] = {
      {"GET by address", http::verb::get, "127.0.0.1:8445", nullptr, nullptr, 0},
      {"GET by name", http::verb::get, "localhost:8445", nullptr, nullptr, 0},
      {"POST JSON", http::verb::post, "127.0.0.1:8445", nullptr, "application/json", 0},
      {"POST JSON with charset", http::verb::post, "127.0.0.1:8445", nullptr,
       "application/json; charset=utf-8", 0},
      {"a rebound page name", http::verb::get, "vorna-desk.localhost", nullptr, nullptr, 403},
      {"another port", http::verb::get, "127.0.0.1:8444", nullptr, nullptr, 403},
      {"no port", http::verb::get, "127.0.0.1", nullptr, nullptr, 403},
      {"a page's origin", http::verb::get, "127.0.0.1:8445", "http://vorna-desk.localhost", nullptr, 403},
      {"POST text", http::verb::post, "127.0.0.1:8445", nullptr, "text/plain", 415},
      {"POST form", http::verb::post, "127.0.0.1:8445", nullptr, "application/x-www-form-urlencoded", 415},
  };
  for (const auto& c : cases) {
    // 11 is Beast's notation for HTTP/1.1. The target plays no part, as refuse_control does not
    // look at it.
    Request req{c.verb, "/state", 11};
    req.set(http::field::host, c.host);
    // Origin and content type are set only when the row has them, because the mere presence of an
    // Origin header is refused, whatever its value.
    if (c.origin) req.set(http::field::origin, c.origin);
    if (c.type) req.set(http::field::content_type, c.type);
    const auto refused = refuse_control(req, 8445);
    EXPECT_EQ(refused ? refused->result_int() : 0u, static_cast<unsigned>(c.refused)) << c.name;
  }
}

}  // namespace
}  // namespace agent
