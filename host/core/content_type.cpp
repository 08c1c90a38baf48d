/*
 * Chooses the content type of an asset in three steps: the SVG suffix, the PNG signature, then a
 * table of extensions. The first step that matches decides, and a file that none of them
 * recognises is labelled as HTML.
 */
#include "content_type.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vorna {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Only signatures of binary types are recognised; text is left to the extension.
std::string_view sniff(std::span<const unsigned char> bytes) {
  static constexpr std::array<unsigned char, 8> kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The size check comes first, because std::equal reads eight bytes from the input whatever its
  // length.
  if (bytes.size() >= kPng.size() && std::equal(kPng.begin(), kPng.end(), bytes.begin())) {
    return "image/png";
  }
  return {};
}

std::string_view extension(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last path segment counts, so the dot in "/dir.d/file" does not make an extension.
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

std::string content_type_for(std::string_view path, std::span<const unsigned char> bytes) {
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (const auto sniffed = sniff(bytes); !sniffed.empty()) return std::string(sniffed);

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kByExtension = {{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"ico", "image/vnd.microsoft.icon"},
      {"bin", "application/octet-stream"},
  }};
  const auto ext = extension(path);
  for (const auto& [known, type] : kByExtension) {
    // The match is exact and case-sensitive: "/x.JS" falls through to text/html.
    if (ext == known) return std::string(type);
  }
  return "text/html";
}

}  // namespace vorna
