#pragma once

#include <span>
#include <string>

namespace vorna {

// Standard Base64 with padding (RFC 4648, section 4).
std::string base64_encode(std::span<const unsigned char> bytes);

}  // namespace vorna
