/*
 * Finds, prepares and removes the folder that holds the browser profile. resolve_profile_dir only
 * computes a path from the environment lookup and home folder it is given, without touching the
 * disk; prepare_profile_dir then creates or checks that folder. PrivateProfile is the temporary
 * alternative, whose folder lives as long as the object that owns it.
 */
#include "window_record.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

std::optional<std::filesystem::path> resolve_profile_dir(
    std::string_view application_id, const EnvLookup& env,
    const std::optional<std::string>& user_database_home) {
  const std::string id(application_id);
  if (const auto xdg = absolute_dir(env("XDG_DATA_HOME"))) return *xdg / id;
  if (const auto home = absolute_dir(env("HOME"))) return *home / ".local" / "share" / id;
  if (const auto home = absolute_dir(user_database_home)) return *home / ".local" / "share" / id;
  return std::nullopt;
}

std::optional<std::string> user_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when it has no fixed limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  // Copies the text, since pw_dir points into the local buffer.
  return std::string(found->pw_dir);
}

std::optional<std::string> prepare_profile_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return "cannot create " + dir.parent_path().string() + ": " + ec.message();
  // Creating first and examining only on EEXIST leaves no gap between a check and the creation,
  // and a new folder starts out with no access for others.
  if (mkdir(dir.c_str(), 0700) == 0) return std::nullopt;
  if (errno != EEXIST) return "cannot create " + dir.string() + ": " + std::strerror(errno);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder is refused too.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
  // Another user's folder could be read or changed by them: the key database goes elsewhere.
  if (st.st_uid != geteuid()) return dir.string() + " belongs to another user";
  if ((st.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    return "cannot restrict " + dir.string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<PrivateProfile> PrivateProfile::create(const std::filesystem::path& temp_dir,
                                                     std::string_view application_id) {
  std::string pattern = (temp_dir / (std::string(application_id) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so afterwards pattern holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // made with mode 0700
  return PrivateProfile(pattern);
}

PrivateProfile::~PrivateProfile() {
  // Empty after a move, so only the object that took over the folder removes it.
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace vorna
