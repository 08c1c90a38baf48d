#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vorna {

// Content type of a served file: ".svg" always wins, then the bytes' signature,
// then the extension; anything unknown goes out as text/html.
std::string content_type_for(std::string_view path, std::span<const unsigned char> bytes);

}  // namespace vorna
