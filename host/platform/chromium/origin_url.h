// Which requests belong to the application origin, decided on the parsed URL.
// Matching by text prefix let "http://u@vorna-desk.localhost/" (same origin,
// other text) slip past and reach whatever listens on loopback port 80.
#pragma once

#include <string>
#include <string_view>

namespace vorna::chromium {

enum class Route {
  kServe,  // the application origin itself: answered from memory
  kFail,   // on the application host but not the origin (user info, port, scheme): never sent
  kPass,   // another host: the network's business
};

struct Decision {
  Route route;
  std::string path;  // for kServe: the path, still percent-encoded, without query or fragment
};

struct AppOrigin {
  std::string scheme;  // "http"
  std::string host;    // lower case, no trailing dot
  std::string port;    // the scheme's default port, as text
};

// "http://vorna-desk.localhost" → {"http", "vorna-desk.localhost", "80"}.
AppOrigin parse_app_origin(std::string_view origin);

// Host names compare without case and without one trailing dot, as the
// browser resolves them; any user info, even empty ("http://@host/"), fails.
Decision decide(std::string_view url, const AppOrigin& origin);

}  // namespace vorna::chromium
