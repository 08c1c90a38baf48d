#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/window_record.h"

namespace vorna::chromium {

// Command line of the app window. It opens on about:blank: the host only
// navigates to the application origin once interception is in place.
std::vector<std::string> launch_args(const WindowRecord& record, bool running_as_root);

// Browser preferences of a new profile (left alone once the profile exists).
void seed_profile(const std::filesystem::path& profile_dir);

}  // namespace vorna::chromium
