// The embedded client: a read-only map from request path to Brotli-compressed bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vorna {

struct AssetEntry {
  std::string_view path;                  // absolute, begins with "/"
  std::span<const unsigned char> stored;  // Brotli (RFC 7932)
  std::size_t served_size;                // size after decompression
};

using AssetTable = std::span<const AssetEntry>;

}  // namespace vorna
