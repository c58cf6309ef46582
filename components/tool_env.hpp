#pragma once
// What every tool process (Composer, WP-CLI, artisan, npm, terminals, diagnostics) gets: the
// `composer` and `wp` shims in <bin>/shims, and an environment that puts the shims, the chosen PHP
// and the chosen Node first on PATH and points Composer, WP-CLI and PHP at the system's folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "components/runtimes.hpp"
#include "components/tool_command.hpp"
#include "platform/target.hpp"

namespace velnar {

struct ToolShim {
  std::string_view file_name;  // "composer" / "composer.bat"
  std::string_view text;
};
// The two shims as written for the target: /bin/sh scripts on Linux, one-line batch files with
// CRLF on Windows. Each runs `php` from PATH on the archive in its sibling folder of shims.
std::vector<ToolShim> tool_shims(platform::Target target = platform::kTarget);

// Creates <bin>/shims and writes each shim through write_if_changed (executable on Linux); an
// unchanged shim is not touched.
[[nodiscard]] Status write_tool_shims(const std::filesystem::path& bin,
                                      platform::Target target = platform::kTarget);

// The folders put before PATH: <bin>/shims, then the PHP build's folder, then the Node build's.
std::vector<std::filesystem::path> tool_path_prepend(const std::filesystem::path& bin,
                                                     const InstalledComponent* php,
                                                     const InstalledComponent* node);

// PATH for a tool: the prepended folders, then the inherited PATH. Linux joins with ':' and leaves
// out every empty element (an empty element means the current folder, which for a tool is a
// project folder). Windows joins with ';' as it stands (an empty inherited PATH leaves a trailing
// ';').
std::string tool_path_value(const std::vector<std::filesystem::path>& prepend,
                            const std::optional<std::string>& inherited_path,
                            platform::Target target = platform::kTarget);

// The environment pairs, in order: PATH, COMPOSER_HOME, WP_CLI_CACHE_DIR, COMPOSER_NO_INTERACTION,
// COMPOSER_MAX_PARALLEL_HTTP, NO_COLOR, and PHPRC (the folder of the build's php.ini) when a PHP
// build is given, on Linux followed by an empty PHP_INI_SCAN_DIR. Reads this process's PATH.
std::vector<EnvPair> tool_environment(const Paths& paths, const InstalledComponent* php,
                                      const InstalledComponent* node);
// The same with the inherited PATH given.
std::vector<EnvPair> tool_environment_from(const Paths& paths, const InstalledComponent* php,
                                           const InstalledComponent* node,
                                           const std::optional<std::string>& inherited_path,
                                           platform::Target target = platform::kTarget);

// What the editor bridge publishes about a runtime. For PHP the command-line `php` beside the
// scanned php-cgi and the version's php.ini; for other kinds the scanned executable and no ini.
// Nothing is checked on disk.
struct RuntimeCliInfo {
  std::string version;
  std::filesystem::path dir;
  std::filesystem::path executable;
  std::optional<std::filesystem::path> ini;

  friend bool operator==(const RuntimeCliInfo&, const RuntimeCliInfo&) = default;
};
RuntimeCliInfo runtime_cli_info(const Paths& paths, const InstalledComponent& component,
                                platform::Target target = platform::kTarget);

}  // namespace velnar
