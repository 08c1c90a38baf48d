#include "launch_args.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "origin_url.h"

namespace vorna::chromium {

std::vector<std::string> launch_args(const WindowRecord& record, bool running_as_root) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + record.profile_dir.string(),
      std::string("--app=") + kBlankStartUrl,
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
      // The application host never resolves to a network address: whatever
      // the interception does not answer fails instead of reaching a local
      // server (WebSocket requests are never intercepted at all).
  };
  const std::string host = parse_app_origin(kAppOrigin).host;
  args.push_back("--host-resolver-rules=MAP " + host + " ~NOTFOUND, MAP " + host + ". ~NOTFOUND, MAP *." + host +
                 " ~NOTFOUND, MAP *." + host + ". ~NOTFOUND");
  const bool lab_build = developer_tools_allowed();
  // The lab's API lives on loopback; the browser would otherwise ask the user
  // whether the application may reach "apps and services on this device".
  args.emplace_back(std::string("--disable-features=Translate,TranslateUI,MediaRouter") +
                    (lab_build ? ",LocalNetworkAccessChecks" : ""));
  if (lab_build) {
    args.push_back(std::string("--ignore-certificate-errors-spki-list=") + kTrustedSpki);
  }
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
  const auto prefs_path = profile_dir / "Default" / "Preferences";
  std::error_code ec;
  std::filesystem::create_directories(prefs_path.parent_path(), ec);
  std::filesystem::permissions(prefs_path.parent_path(), std::filesystem::perms::owner_all, ec);
  nlohmann::json prefs = nlohmann::json::object();
  if (std::ifstream in(prefs_path); in) {
    prefs = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!prefs.is_object()) return;  // leave a file we cannot read to the browser
  }
  // The client speaks the user's language itself, and the application keeps no
  // passwords: the browser's offers to translate or to save one would only
  // cover the page.
  prefs["translate"]["enabled"] = false;
  prefs["credentials_enable_service"] = false;
  prefs["profile"]["password_manager_enabled"] = false;
  prefs["browser"]["has_seen_welcome_page"] = true;
  const auto temp = prefs_path.string() + ".vd-new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << prefs.dump();
    if (!out) return;
  }
  std::filesystem::rename(temp, prefs_path, ec);
}

}  // namespace vorna::chromium
