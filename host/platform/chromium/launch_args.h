#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/window_record.h"

namespace vorna::chromium {

// SPKI hash of a certificate the browser must trust: only a lab build has one.
extern const char kTrustedSpki[];

// Command line of the app window. It opens on about:blank: the host only
// navigates to the application origin once interception is in place.
std::vector<std::string> launch_args(const WindowRecord& record, bool running_as_root);

// Sets the few browser preferences the application needs in the profile.
void seed_profile(const std::filesystem::path& profile_dir);

}  // namespace vorna::chromium
