#include "origin_url.h"

#include <algorithm>
#include <cctype>

namespace vorna::chromium {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct Parsed {
  std::string scheme;
  bool has_authority = false;
  bool has_user_info = false;
  std::string host;   // lower case, without a trailing dot
  bool trailing_dot = false;
  std::string port;  // empty when absent
  std::string path;
};

Parsed parse(std::string_view url) {
  Parsed p;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return p;
  p.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return p;
  rest.remove_prefix(2);
  p.has_authority = true;
  const auto authority_end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    p.has_user_info = true;
    authority.remove_prefix(at + 1);
  }
  // An IPv6 literal keeps its colons inside the brackets.
  const auto close = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && (close == std::string_view::npos || port_colon > close)) {
    p.port = std::string(authority.substr(port_colon + 1));
    authority = authority.substr(0, port_colon);
  }
  p.host = lower(authority);
  if (!p.host.empty() && p.host.back() == '.') {
    p.host.pop_back();
    p.trailing_dot = true;
  }
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  p.path = path.empty() ? "/" : std::string(path);
  return p;
}

}  // namespace

AppOrigin parse_app_origin(std::string_view origin) {
  const Parsed p = parse(origin);
  return {p.scheme, p.host, p.port.empty() ? (p.scheme == "https" ? "443" : "80") : p.port};
}

Decision decide(std::string_view url, const AppOrigin& origin) {
  const Parsed p = parse(url);
  // The browser reports canonical URLs, whose host is never percent-encoded;
  // a host that still is cannot be judged, so it is not sent.
  if (p.host.find('%') != std::string::npos) return {Route::kFail, {}};
  if (!p.has_authority) return {Route::kPass, {}};
  // A name under the application host is the same site, on loopback: never sent.
  const std::string suffix = "." + origin.host;
  if (p.host.size() > suffix.size() && p.host.compare(p.host.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return {Route::kFail, {}};
  }
  if (p.host != origin.host) return {Route::kPass, {}};
  // With its trailing dot the name is another origin to the browser, with
  // storage of its own: only the one origin is the application.
  if (p.trailing_dot) return {Route::kFail, {}};
  const std::string port = p.port.empty() ? (p.scheme == origin.scheme ? origin.port : "") : p.port;
  if (p.scheme != origin.scheme || p.has_user_info || port != origin.port) return {Route::kFail, {}};
  // A backslash ends the authority for the browser's http URLs; the canonical
  // URLs the browser reports never carry one, so anything else is refused.
  if (p.path.find('\\') != std::string::npos) return {Route::kFail, {}};
  return {Route::kServe, p.path};
}

}  // namespace vorna::chromium
