#pragma once
// The user's base folders as freedesktop sessions name them: a variable that holds an absolute
// path, else a folder under the home folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velnar::platform::gtk {

// `variable` (XDG_CONFIG_HOME, XDG_CACHE_HOME, ...) when it holds an absolute path, else
// `under_home` (".config", ".cache", ...) in $HOME; none when HOME holds no absolute path either.
std::optional<std::filesystem::path> user_folder(const char* variable, std::string_view under_home);

}  // namespace velnar::platform::gtk
