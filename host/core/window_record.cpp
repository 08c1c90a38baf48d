#include "window_record.h"

#include <cstdlib>

namespace vorna {
namespace {

std::optional<std::filesystem::path> absolute_dir(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

ProfileChoice resolve_profile_dir(std::string_view application_id, const EnvLookup& env,
                                  const std::filesystem::path& temp_dir) {
  const std::string id(application_id);
  if (const auto xdg = absolute_dir(env("XDG_DATA_HOME"))) return {*xdg / id, false};
  if (const auto home = absolute_dir(env("HOME"))) return {*home / ".local" / "share" / id, false};
  return {temp_dir / (id + "-profile"), true};
}

}  // namespace vorna
