#pragma once

#include <functional>
#include <string_view>

namespace vorna {

// Where the host's warnings go. Never handed a secret: the host has none.
using LogSink = std::function<void(std::string_view line)>;

// Writes "vorna-desk: <line>" to standard error.
void log_to_stderr(std::string_view line);

}  // namespace vorna
