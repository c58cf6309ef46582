#pragma once
// One php.ini per PHP version in use, from the built-in template, the user's PHP settings, the
// enabled extensions and what lies on disk (the CA bundle, the OPcache extension).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "components/php_extensions.hpp"
#include "components/php_settings.hpp"
#include "components/runtimes.hpp"
#include "services/config.hpp"

namespace velnar {

// Whether a path is a regular file (symbolic links followed). Injectable so the Windows rendering
// can be produced for paths that do not exist here.
using FileCheck = std::function<bool(const std::filesystem::path&)>;
bool is_existing_file(const std::filesystem::path& path);

// The php.ini of one runtime; `available` is what its ext folder holds (list_php_extension_files),
// of which the settings choose what is loaded.
std::string render_php_ini(const Paths& paths, const InstalledComponent& php,
                           const PhpSettings& settings,
                           const std::vector<PhpExtensionFile>& available,
                           const ConfigTarget& target, const FileCheck& is_file = is_existing_file);

// 16 lower-case hex digits: FNV-1a 64 of the lower-cased folder text. Folders that differ only in
// letter case share one OPcache file cache id.
std::string opcache_cache_hash(const std::filesystem::path& php_dir);

// The folders php.ini names for uploads, temporary files and sessions (<home>/tmp and its
// sessions folder), no other account's to enter: a session file is a login, and an upload may be
// anything. Made private even when they exist already.
[[nodiscard]] Status ensure_php_temp_folders(const Paths& paths);

// Creates the private temporary folders and the version's OPcache folder and writes its php.ini.
[[nodiscard]] Status write_php_ini(const Paths& paths, const InstalledComponent& php,
                                   const PhpSettings& settings, const ConfigTarget& target);

}  // namespace velnar
