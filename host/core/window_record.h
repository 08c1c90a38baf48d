#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

inline constexpr std::string_view kProductName = "VORNA DESK";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAppOrigin = "http://vorna-desk.localhost";

// The main window: every property is fixed at creation.
struct WindowRecord {
  std::string label = "main";
  std::string title = std::string(kProductName);
  std::string start_url = std::string(kAppOrigin) + "/";  // index.html is served at the bare root
  int width = 1280;
  int height = 800;
  int min_width = 960;
  int min_height = 600;
  bool centred = true;
  // Persistent browser profile; never empty once the record is built.
  std::filesystem::path profile_dir;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment, as an EnvLookup.
std::optional<std::string> process_env(std::string_view name);

struct ProfileChoice {
  std::filesystem::path dir;
  bool fallback = false;  // no local application-data folder could be resolved
};

// $XDG_DATA_HOME, else $HOME/.local/share, joined with the application id;
// relative or empty values do not count. Without either, a folder of our own
// under the temporary directory: the browser refuses remote control of its
// default profile, so that cannot serve as the fallback.
ProfileChoice resolve_profile_dir(std::string_view application_id, const EnvLookup& env,
                                  const std::filesystem::path& temp_dir);

}  // namespace vorna
