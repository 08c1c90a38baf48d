// Addresses outside the application open in the desktop's own browser: the
// application window shows the application only.
#pragma once

#include <string>
#include <string_view>

namespace vorna::chromium {

// Only web addresses are handed out: another scheme could make the desktop's
// opener run a local file or a program. Browser-normalized URLs hold no spaces
// or control characters; one that does is refused rather than guessed at.
bool externally_openable(std::string_view url);

// Starts `opener url` (found on PATH) detached from the host: it keeps no
// descriptor of the host's (the browser's debugging pipe among them) and
// leaves no child behind. False when it could not be started.
bool open_externally(const char* opener, const std::string& url);

inline constexpr const char* kDesktopOpener = "xdg-open";

}  // namespace vorna::chromium
