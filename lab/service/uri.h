// Request targets: percent-decoding (RFC 3986 section 2.1) of path segments
// and query values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lab {

// The bytes `text` stands for; std::nullopt when a '%' is not followed by two
// hexadecimal digits. In a query, '+' stands for a space.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

// The query of a target, decoded; the first of repeated names wins.
// std::nullopt when a name or value does not decode.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view target);

}  // namespace lab
