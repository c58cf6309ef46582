/*
 * Finds the user's base folders from an environment variable, falling back to a folder under the
 * home folder.
 */
#include "shell/gtk/user_folders.hpp"

#include <cstdlib>

namespace velnar::platform::gtk {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty or relative value counts as unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> user_folder(const char* variable,
                                                 std::string_view under_home) {
  if (auto folder = absolute_env(variable)) return folder;
  // With XDG_CACHE_HOME unset and HOME=/home/u, ".cache" gives /home/u/.cache.
  if (auto home = absolute_env("HOME")) return *home / under_home;
  return std::nullopt;
}

}  // namespace velnar::platform::gtk
