#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  // Persistent browser profile; empty when no folder can be had, and the
  // window then runs on a private temporary one.
  std::filesystem::path profile_dir;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment, as an EnvLookup.
std::optional<std::string> process_env(std::string_view name);

// $XDG_DATA_HOME, else $HOME/.local/share, else the user database's home
// folder + /.local/share, joined with the application id; relative or empty
// values do not count. std::nullopt when none can be had: the caller then
// uses a private temporary profile (the browser refuses remote control of its
// default profile, so that cannot serve as the fallback).
std::optional<std::filesystem::path> resolve_profile_dir(
    std::string_view application_id, const EnvLookup& env,
    const std::optional<std::string>& user_database_home);

// The home folder the user database gives for this process's user.
std::optional<std::string> user_database_home();

// Creates the profile folder with mode 0700 (its parents as usual) and sets an
// existing one owned by this user to 0700: the profile holds the operator's
// key handles and local storage. Returns the failure's text, if any.
std::optional<std::string> prepare_profile_dir(const std::filesystem::path& dir);

// A fresh private folder (mode 0700, mkdtemp) under `temp_dir`, removed when
// the object goes; for a run where no profile folder can be had.
class PrivateProfile {
 public:
  static std::optional<PrivateProfile> create(const std::filesystem::path& temp_dir,
                                              std::string_view application_id);
  PrivateProfile(PrivateProfile&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
  PrivateProfile& operator=(PrivateProfile&& other) noexcept {
    std::swap(dir_, other.dir_);
    return *this;
  }
  ~PrivateProfile();
  const std::filesystem::path& dir() const { return dir_; }

 private:
  explicit PrivateProfile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace vorna
