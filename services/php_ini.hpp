#pragma once
// One php.ini per PHP version in use, from the built-in template, the user's PHP settings, the
// enabled extensions and what lies on disk (the CA bundle, the OPcache extension).

#include <filesystem>
#include <functional>
#include <string>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "services/config.hpp"

namespace velnar {

// Whether a path is a regular file (symbolic links followed). Injectable so the Windows rendering
// can be produced for paths that do not exist here.
using FileCheck = std::function<bool(const std::filesystem::path&)>;
bool is_existing_file(const std::filesystem::path& path);

std::string render_php_ini(const Paths& paths, const PoolConfig& pool,
                           const PhpIniSettings& settings, const ConfigTarget& target,
                           const FileCheck& is_file = is_existing_file);

// 16 lower-case hex digits: FNV-1a 64 of the lower-cased folder text. Folders that differ only in
// letter case share one OPcache file cache id.
std::string opcache_cache_hash(const std::filesystem::path& php_dir);

// Creates the version's OPcache folder and writes its php.ini.
[[nodiscard]] Status write_php_ini(const Paths& paths, const PoolConfig& pool,
                                   const PhpIniSettings& settings, const ConfigTarget& target);

}  // namespace velnar
