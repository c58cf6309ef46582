#pragma once
// A project's tools run with the project's own PHP and the system's own WP-CLI and Composer, never
// with whatever is on the user's PATH. These resolvers build the ToolCommand of each tool (npm's
// comes from npm_command), and run_project_command runs a line the user typed for a project with
// its output streamed to the interface.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "app/projects.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "components/tool_command.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

// The command-line php beside a PHP build's php-cgi, the archive's full path, "--path={root}";
// working folder the root; the tool environment with this PHP and no Node. NotInstalled "WP-CLI"
// when <bin>/wp-cli/wp-cli.phar is not a file.
[[nodiscard]] Result<ToolCommand> wp_cli_command(const Paths& paths, const InstalledComponent& php,
                                                 const std::filesystem::path& root);
// The project's php with "artisan", "--no-ansi"; the project's artisan file is not looked for.
ToolCommand artisan_command(const Paths& paths, const InstalledComponent& php,
                            const InstalledComponent* node, const std::filesystem::path& root);
// The project's php with Composer (composer_php_args: the archive, or on Linux the newest build's
// launcher with its own include path) and "--no-ansi". NotInstalled "Composer" when there is none.
[[nodiscard]] Result<ToolCommand> composer_command(const Paths& paths,
                                                   const InstalledComponent& php,
                                                   const InstalledComponent* node,
                                                   const std::filesystem::path& root);

// For a project: the kind check (InvalidInput "bu işlem yalnızca wordpress projelerinde
// kullanılabilir", and the same with laravel), then its PHP (NotInstalled "PHP"). Artisan and
// Composer get the first installed Node on PATH.
[[nodiscard]] Result<ToolCommand> project_wp_cli(AppState& state, const Project& project);
[[nodiscard]] Result<ToolCommand> project_artisan(AppState& state, const Project& project);
[[nodiscard]] Result<ToolCommand> project_composer(AppState& state, const Project& project);

// The arguments of a typed line: white space (Unicode White_Space) outside double quotes separates
// them; a double quote switches quoting and is dropped, so `a"b c"d` is one argument and `""` an
// empty one; there is no escape character. InvalidInput "kapanmamış tırnak" when a quote is left
// open.
[[nodiscard]] Result<std::vector<std::string>> split_command_line(std::string_view line);

// run_project_command: loads the project, splits the line, resolves the tool ("wp", "npm",
// "artisan" or "composer", exactly; else InvalidInput "bilinmeyen araç: {tool}"), appends the
// arguments, records command_run and runs the command with run_live. The tool's exit code, whatever
// it is.
[[nodiscard]] Result<std::int32_t> run_project_command_blocking(
    AppState& state, const platform::AppHandle& app, std::int64_t id, std::string_view tool,
    std::string_view line, std::string_view task_id);

}  // namespace velnar
