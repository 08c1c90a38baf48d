#include "origin_path.h"

namespace vorna::chromium {

std::optional<std::string> path_on_origin(std::string_view url, std::string_view origin) {
  if (url.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view rest = url.substr(origin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::string("/");
  if (rest.front() != '/') return std::nullopt;  // a longer host name, or a port
  return std::string(rest);
}

}  // namespace vorna::chromium
