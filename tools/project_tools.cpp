/*
 * Builds the command of a project's WP-CLI, artisan or Composer, each launched through the
 * command-line php of the project's PHP build with that build's tool environment. The project
 * resolvers check the project kind where the tool needs one, then list the installed components
 * from disk and pick the project's PHP. Artisan and Composer also get the first installed Node.
 * run_project_command_blocking loads the project, splits the typed line and resolves the tool. It
 * then appends the typed arguments after the tool's own and streams the run through run_live.
 */
#include "tools/project_tools.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "components/composer.hpp"
#include "components/node.hpp"
#include "components/tool_env.hpp"
#include "tools/runner.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOnlyFor = "bu işlem yalnızca {} projelerinde kullanılabilir";
constexpr std::string_view kUnknownTool = "bilinmeyen araç: {}";
constexpr std::string_view kUnclosedQuote = "kapanmamış tırnak";
constexpr std::string_view kCommandRunDetail = "{} · {}";

// With the error_code overload, any filesystem error counts as "not a file" instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The command-line php of a build, whatever program the scan found for it.
std::string php_program(const Paths& paths, const InstalledComponent& php) {
  return runtime_cli_info(paths, php).executable.string();
}

Status require_kind(const Project& project, ProjectKind kind) {
  // The message names the required kind through enum_text, not the project's own kind.
  if (project.kind == kind) return ok();
  return fail(AppError::invalid_input(fmt::format(fmt::runtime(kOnlyFor), enum_text(kind))));
}

Result<const InstalledComponent*> project_php_of(AppState& state,
                                                 const std::vector<InstalledComponent>& installed,
                                                 const Project& project) {
  // A null from project_php is the only failure here.
  const InstalledComponent* php = project_php(state, installed, project);
  if (php == nullptr) return fail(AppError::not_installed("PHP"));
  return php;
}

}  // namespace

Result<ToolCommand> wp_cli_command(const Paths& paths, const InstalledComponent& php,
                                   const fs::path& root) {
  const fs::path phar = wp_cli_phar_path(paths.bin);
  // A folder or a dangling link at the archive path also gives NotInstalled.
  if (!is_file(phar)) return fail(AppError::not_installed("WP-CLI"));
  // The archive is the first argument. The tool is pointed at the root both by --path and by the
  // working folder.
  return ToolCommand{php_program(paths, php),
                     {phar.string(), "--path=" + root.string()},
                     root,
                     tool_environment(paths, &php, nullptr)};
}

ToolCommand artisan_command(const Paths& paths, const InstalledComponent& php,
                            const InstalledComponent* node, const fs::path& root) {
  // A missing artisan file shows up only when php runs and fails.
  return ToolCommand{
      php_program(paths, php), {"artisan", "--no-ansi"}, root, tool_environment(paths, &php, node)};
}

Result<ToolCommand> composer_command(const Paths& paths, const InstalledComponent& php,
                                     const InstalledComponent* node, const fs::path& root) {
  auto args = composer_php_args(paths.bin);
  if (!args) return fail(AppError::not_installed("Composer"));
  // --no-ansi goes last here, so arguments appended later follow it.
  args->emplace_back("--no-ansi");
  return ToolCommand{php_program(paths, php), std::move(*args), root,
                     tool_environment(paths, &php, node)};
}

Result<ToolCommand> project_wp_cli(AppState& state, const Project& project) {
  TRY(require_kind(project, ProjectKind::Wordpress));
  // Each call lists the components fresh from disk. Nothing is cached between resolvers.
  const auto installed = list_installed_components(state.paths.bin);
  const InstalledComponent* php = TRY(project_php_of(state, installed, project));
  return wp_cli_command(state.paths, *php, project.root_path);
}

Result<ToolCommand> project_artisan(AppState& state, const Project& project) {
  TRY(require_kind(project, ProjectKind::Laravel));
  const auto installed = list_installed_components(state.paths.bin);
  const InstalledComponent* php = TRY(project_php_of(state, installed, project));
  return artisan_command(state.paths, *php, first_installed(installed, RuntimeKind::Node),
                         project.root_path);
}

// There is no kind check, so Composer works for every project kind.
Result<ToolCommand> project_composer(AppState& state, const Project& project) {
  const auto installed = list_installed_components(state.paths.bin);
  const InstalledComponent* php = TRY(project_php_of(state, installed, project));
  return composer_command(state.paths, *php, first_installed(installed, RuntimeKind::Node),
                          project.root_path);
}

Result<std::vector<std::string>> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::string token;
  bool quoted = false;
  bool started = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  std::int32_t at = 0;
  while (at < length) {
    // `begin` marks where the code point starts, so its original bytes can be copied unchanged.
    const std::int32_t begin = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` past one code point and sets c negative for an ill-formed sequence.
    U8_NEXT(bytes, at, length, c);
    // Marking the token as started keeps `""` as one empty argument.
    if (c == '"') {
      quoted = !quoted;
      started = true;
    } else if (c >= 0 && u_isUWhiteSpace(c) && !quoted) {
      // Checking `started` stops runs of spaces from yielding empty arguments. For example, `a  "b
      // c"` gives "a" and "b c".
      if (started) args.push_back(std::move(token));
      token.clear();
      started = false;
    } else {
      // Ill-formed bytes cannot come from a JSON text; should they, they stay as they are.
      token.append(
          line.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin)));
      started = true;
    }
  }
  // An open quote fails even when tokens were already collected.
  if (quoted) return fail(AppError::invalid_input(std::string(kUnclosedQuote)));
  if (started) args.push_back(std::move(token));
  return args;
}

Result<std::int32_t> run_project_command_blocking(AppState& state, const platform::AppHandle& app,
                                                  std::int64_t id, std::string_view tool,
                                                  std::string_view line, std::string_view task_id) {
  Project project;
  {
    // This scope keeps the database lock only for the load, not during the long run.
    auto db = TRY(db_lock(state));
    project = TRY(load_project(*db, id));
  }
  // Splitting comes before the tool check, so an unclosed quote is reported even for an unknown
  // tool.
  std::vector<std::string> args = TRY(split_command_line(line));

  ToolCommand command;
  if (tool == "wp") {
    command = TRY(project_wp_cli(state, project));
  } else if (tool == "npm") {
    command = TRY(npm_command(state.paths, project));
  } else if (tool == "artisan") {
    command = TRY(project_artisan(state, project));
  } else if (tool == "composer") {
    command = TRY(project_composer(state, project));
  } else {
    return fail(AppError::invalid_input(fmt::format(fmt::runtime(kUnknownTool), tool)));
  }
  // For example, artisan with "migrate --force" runs php artisan --no-ansi migrate --force.
  command.args.insert(command.args.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));

  log_event(state, EventLevel::Info, event_source::kProjects, event_code::kCommandRun,
            fmt::format(fmt::runtime(kCommandRunDetail), project.name, command_display(command)));
  // A non-zero exit code is returned as a value, not as an error.
  return run_live(command, app, task_id);
}

}  // namespace velnar
