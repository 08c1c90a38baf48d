#include "launch_args.h"

#include <fstream>

namespace vorna::chromium {

std::vector<std::string> launch_args(const WindowRecord& record, bool running_as_root) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + record.profile_dir.string(),
      "--app=data:text/html,",
      "--window-size=" + std::to_string(record.width) + "," + std::to_string(record.height),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      "--disable-pinch",
      "--hide-crash-restore-bubble",
      // Keeps the browser off the desktop keyring, whose unlock prompt would
      // otherwise be the first thing a user sees.
      "--password-store=basic",
      "--disable-features=Translate,TranslateUI,MediaRouter",
  };
  // The browser's sandbox refuses to start as root (CI and the lab machines).
  // --test-type only keeps the browser from covering the page with a warning
  // bar about that flag.
  if (running_as_root) {
    args.emplace_back("--no-sandbox");
    args.emplace_back("--test-type");
  }
  return args;
}

}  // namespace vorna::chromium

namespace vorna::chromium {

void seed_profile(const std::filesystem::path& profile_dir) {
  const auto prefs = profile_dir / "Default" / "Preferences";
  std::error_code ec;
  if (std::filesystem::exists(prefs, ec)) return;
  std::filesystem::create_directories(prefs.parent_path(), ec);
  // The client speaks the user's language itself; the browser's offer to
  // translate the page would only cover it.
  std::ofstream(prefs) << R"({"translate":{"enabled":false},"browser":{"has_seen_welcome_page":true}})";
}

}  // namespace vorna::chromium
