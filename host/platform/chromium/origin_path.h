#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna::chromium {

// The path of `url` (query and fragment cut off) when the URL belongs to
// `origin` exactly; std::nullopt for another host, port or scheme.
std::optional<std::string> path_on_origin(std::string_view url, std::string_view origin);

}  // namespace vorna::chromium
