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

// The extension an entry of the ext folder holds, or none. Windows: "php_<name>.dll"; Linux:
// "<name>.so" or "php_<name>.so". Both are matched on the lower-cased file name, and the name is
// given in lower case (PHP_CURL.SO holds curl). The opcode cache is never listed: the php.ini
// writer loads it by a rule of its own.
std::optional<std::string> php_extension_name(std::string_view file_name,
                                              platform::Target target = platform::kTarget);

// The file in a runtime's ext folder that holds an extension by the usual name (ext/<name>.so,
// ext\php_<name>.dll).
std::filesystem::path php_extension_file(const std::filesystem::path& php_dir,
                                         std::string_view name,
                                         platform::Target target = platform::kTarget);

// One extension of a runtime's ext folder: its name and the file that holds it.
struct PhpExtensionFile {
  std::string name;
  std::string file;
  friend bool operator==(const PhpExtensionFile&, const PhpExtensionFile&) = default;
};

// What follows "extension=" in php.ini so that PHP loads exactly this file: the bare name where
// PHP's own rule finds the file from it (always on Windows, where the file system ignores case;
// ext/<name>.so on Linux), else the file name itself, which PHP tries first.
std::string php_extension_load_name(const PhpExtensionFile& extension,
                                    platform::Target target = platform::kTarget);

// The extensions in <php_dir>/ext, sorted by name, one file per name (the usual file name wins
// over another spelling). An ext folder that cannot be listed gives an empty list; entries that
// cannot be read are skipped.
std::vector<PhpExtensionFile> list_php_extension_files(const std::filesystem::path& php_dir,
                                                       platform::Target target = platform::kTarget);
// Their names alone.
std::vector<std::string> list_php_extensions(const std::filesystem::path& php_dir,
                                             platform::Target target = platform::kTarget);

// The enabling rule on a list of available names (see below).
std::vector<std::string> enabled_extension_names(const std::vector<std::string>& available,
                                                 const PhpSettings& settings);

// The modules a php.ini loads before the user's extensions (`enabled`, of `available`), each only
// when the runtime has it: on Linux, where Debian builds as shared modules what the Windows PHP
// has built in, the prerequisites (mysqlnd, PDO) that are enabled or that an enabled driver needs,
// then the modules the Windows PHP has compiled in (xml, ctype, dom, iconv, simplexml, tokenizer,
// xmlreader, xmlwriter). None on Windows.
std::vector<std::string> php_extensions_loaded_first(const std::vector<std::string>& available,
                                                     const std::vector<std::string>& enabled,
                                                     platform::Target target = platform::kTarget);
// Those of them that the user's choice does not decide: loaded whatever is ticked, as long as the
// enabled extensions stay as they are (a prerequisite only while a driver needs it).
std::vector<std::string> always_loaded_php_extensions(const std::vector<std::string>& available,
                                                      const std::vector<std::string>& enabled,
                                                      platform::Target target = platform::kTarget);

// What a php.ini of this runtime loads: the defaults not disabled, then the extras (disabling does
// not apply to them), each only when the runtime has it; sorted, no repeats.
std::vector<std::string> enabled_php_extensions(const std::filesystem::path& php_dir,
                                                const PhpSettings& settings,
                                                platform::Target target = platform::kTarget);

}  // namespace velnar
