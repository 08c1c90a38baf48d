#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/window_record.h"

namespace vorna::chromium {

// SPKI hash of a certificate the browser must trust: only a lab build has one.
extern const char kTrustedSpki[];

// Only the lab build keeps the browser's developer tools.
inline bool developer_tools_allowed() { return kTrustedSpki[0] != '\0'; }

// The page the app window opens on. The host only navigates to the
// application origin once interception is in place; a window that opens on
// this page later was handed over by a second start of the application.
inline constexpr const char* kBlankStartUrl = "data:text/html,";

// Command line of the app window.
std::vector<std::string> launch_args(const WindowRecord& record, bool running_as_root);

// Sets the few browser preferences the application needs in the profile; the
// file is replaced whole, so a browser already running on it never reads half.
void seed_profile(const std::filesystem::path& profile_dir);

}  // namespace vorna::chromium
