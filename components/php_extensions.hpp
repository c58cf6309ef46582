#pragma once
// PHP extensions: the fixed default set every php.ini loads, the extensions one PHP runtime has in
// its ext folder, and the list a php.ini enables from both and the user's settings.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/php_settings.hpp"
#include "platform/target.hpp"

namespace velnar {

// In the order the interface shows them (which is also alphabetical).
inline constexpr std::array<std::string_view, 15> kDefaultPhpExtensions = {
    "bz2",    "curl",    "exif",      "fileinfo",   "gd",     "gettext", "intl", "mbstring",
    "mysqli", "openssl", "pdo_mysql", "pdo_sqlite", "sodium", "sqlite3", "zip",
};
std::vector<std::string> default_php_extensions();

// The extension an entry of the ext folder holds, or none. Windows: "php_<name>.dll", matched on
// the lower-cased file name (the file system ignores case there, and so does PHP's loader). Linux:
// "<name>.so", matched as written, because `extension=<name>` loads exactly ext/<name>.so there.
// The opcode cache is never listed: the php.ini writer loads it by a rule of its own.
std::optional<std::string> php_extension_name(std::string_view file_name,
                                              platform::Target target = platform::kTarget);

// The file in a runtime's ext folder that holds an extension (ext/<name>.so, ext\php_<name>.dll).
std::filesystem::path php_extension_file(const std::filesystem::path& php_dir,
                                         std::string_view name,
                                         platform::Target target = platform::kTarget);

// The extension names in <php_dir>/ext, sorted by bytes (repeats kept). An ext folder that cannot
// be listed gives an empty list; entries that cannot be read are skipped.
std::vector<std::string> list_php_extensions(const std::filesystem::path& php_dir,
                                             platform::Target target = platform::kTarget);

// What a php.ini of this runtime loads: the defaults not disabled, then the extras (disabling does
// not apply to them), each only when the runtime has it; sorted, no repeats.
std::vector<std::string> enabled_php_extensions(const std::filesystem::path& php_dir,
                                                const PhpSettings& settings,
                                                platform::Target target = platform::kTarget);

}  // namespace velnar
