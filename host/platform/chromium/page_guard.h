// A script the host runs in every page, in an isolated world of its own (the
// page's policy and code cannot see or remove it), for what this browser has
// no switch for: zoom hot keys, and in production builds the developer tools'
// keys and the context menu that offers "Inspect". A listener in an isolated
// world still shares the DOM, so preventDefault there keeps the browser from
// acting on the event.
#pragma once

#include <string>

namespace vorna::chromium {

inline constexpr const char* kGuardWorld = "vd-host-guard";

std::string page_guard_script(bool block_developer_tools);

}  // namespace vorna::chromium
