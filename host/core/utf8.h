#pragma once

#include <string>
#include <string_view>

namespace vorna {

// Percent-decodes a request path as UTF-8. A "%" not followed by two hex digits
// stays as it is; invalid UTF-8 becomes U+FFFD, one per maximal ill-formed
// subpart (Unicode 15, section 3.9, "U+FFFD Substitution of Maximal Subparts").
std::string percent_decode_lossy(std::string_view in);

// Replaces ill-formed UTF-8 with U+FFFD as above.
std::string utf8_lossy(std::string_view bytes);

// For log lines: ASCII control characters, DEL and the backslash become
// escapes (\n, \t, \r, \\, \xHH), so a request path cannot forge a line or
// send terminal sequences.
std::string escape_for_log(std::string_view text);

}  // namespace vorna
