/*
 * Prepares the environment for running Composer, WP-CLI, PHP and Node as child tools.
 * write_tool_shims writes small launchers into bin/shims: shell scripts, or batch files on
 * Windows, that start each tool with php. tool_environment_from builds a PATH that puts the shims
 * and then the chosen PHP and Node folders ahead of the inherited PATH. It also adds Composer,
 * WP-CLI and PHP configuration variables. tool_environment supplies the process's own PATH, and
 * runtime_cli_info reports a runtime's command-line executable and, for PHP, its ini file.
 */
#include "components/tool_env.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "app/text_file.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// $0 is the shim's own path when it is found on PATH; the tools live in sibling folders of
// shims. Pure shell, so nothing but /bin/sh and php is needed. Composer is the newest version
// folder holding its launcher (the order of composer_builds: by numbers, a longer version ahead
// of its own prefix), run with PHP's include path set to that build's libraries alone, as
// composer_php_args does.
constexpr std::string_view kComposerSh =
    "#!/bin/sh\n"
    "case \"$0\" in */*) here=\"${0%/*}\" ;; *) here=. ;; esac\n"
    "newer() {\n"
    "  a=$1. b=$2.\n"
    "  while [ -n \"$a\" ] && [ -n \"$b\" ]; do\n"
    "    x=${a%%.*} y=${b%%.*}\n"
    "    [ \"$x\" -gt \"$y\" ] && return 0\n"
    "    [ \"$x\" -lt \"$y\" ] && return 1\n"
    "    a=${a#*.} b=${b#*.}\n"
    "  done\n"
    "  [ -n \"$a\" ]\n"
    "}\n"
    "best= best_version=\n"
    "for launcher in \"$here\"/../composer/*/bin/composer; do\n"
    "  dir=${launcher%/bin/composer} version=${dir##*/}\n"
    "  case $version in ''|.*|*.|*..*|*[!0-9.]*) continue ;; esac\n"
    "  [ -f \"$launcher\" ] && [ ! -L \"$dir\" ] || continue\n"
    "  if [ -z \"$best\" ] || newer \"$version\" \"$best_version\"; then\n"
    "    best=$launcher best_version=$version\n"
    "  fi\n"
    "done\n"
    "if [ -z \"$best\" ]; then echo \"composer: Composer kurulu değil\" >&2; exit 127; fi\n"
    "exec php -d include_path=\"${best%/bin/composer}/share/php\" \"$best\" \"$@\"\n";
// The phar is found relative to the shim's folder. php is the first one on PATH, which under
// tool_environment is the chosen build's folder, placed right after shims.
constexpr std::string_view kWpSh =
    "#!/bin/sh\n"
    "case \"$0\" in */*) here=\"${0%/*}\" ;; *) here=. ;; esac\n"
    "exec php \"$here/../wp-cli/wp-cli.phar\" \"$@\"\n";

// %~dp0 is the batch file's own folder with a trailing backslash, so ".." reaches bin. %* forwards
// every argument, and the leading @ keeps the command from being echoed.
constexpr std::string_view kComposerBat = "@php \"%~dp0..\\composer\\composer.phar\" %*\r\n";
constexpr std::string_view kWpBat = "@php \"%~dp0..\\wp-cli\\wp-cli.phar\" %*\r\n";

}  // namespace

std::vector<ToolShim> tool_shims(platform::Target target) {
  if (target == platform::Target::Windows) {
    return {{"composer.bat", kComposerBat}, {"wp.bat", kWpBat}};
  }
  return {{"composer", kComposerSh}, {"wp", kWpSh}};
}

Status write_tool_shims(const fs::path& bin, platform::Target target) {
  // create_directories also succeeds when the folder already exists; any other error is returned
  // with the folder's path.
  const fs::path dir = bin / "shims";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(AppError::io(ec, dir));
  // The shell shims need the executable mode to run through their #! line; Windows picks the
  // interpreter from the .bat extension.
  const FileMode mode =
      target == platform::Target::Windows ? FileMode::Normal : FileMode::Executable;
  for (const ToolShim& shim : tool_shims(target)) {
    // The first failed write ends the loop and is returned; shims written before it stay on disk.
    TRY(write_if_changed(dir / shim.file_name, shim.text, mode));
  }
  return ok();
}

std::vector<fs::path> tool_path_prepend(const fs::path& bin, const InstalledComponent* php,
                                        const InstalledComponent* node) {
  // Shims come first, so composer and wp resolve to these launchers before any copy elsewhere on
  // PATH.
  std::vector<fs::path> folders{bin / "shims"};
  if (php != nullptr) folders.push_back(php->dir);
  if (node != nullptr) folders.push_back(node->dir);
  return folders;
}

std::string tool_path_value(const std::vector<fs::path>& prepend,
                            const std::optional<std::string>& inherited_path,
                            platform::Target target) {
  const bool windows = target == platform::Target::Windows;
  const char sep = windows ? ';' : ':';
  std::vector<std::string> elements;
  for (const fs::path& folder : prepend)
    elements.push_back(path_text(folder));
  const std::string inherited = inherited_path.value_or("");
  if (windows) {
    // On Windows the inherited PATH is appended as a single element, without splitting or
    // filtering.
    elements.push_back(inherited);
  } else {
    // Splits on ':' and keeps empty segments. For example, "/usr/bin::/bin" gives "/usr/bin", ""
    // and "/bin". A trailing ':' makes the loop run once more to collect the final empty segment.
    std::size_t start = 0;
    while (start <= inherited.size()) {
      // find returns npos when no separator is left; the min clamps it to the size, so the last
      // segment ends at the end of the string.
      const std::size_t at = std::min(inherited.find(sep, start), inherited.size());
      elements.push_back(inherited.substr(start, at - start));
      start = at + 1;
    }
  }
  std::string value;
  bool first = true;
  for (const std::string& element : elements) {
    // An empty POSIX PATH element means the current directory, so dropping these keeps tools from
    // searching the working folder.
    if (!windows && element.empty()) continue;
    if (!first) value += sep;
    value += element;
    first = false;
  }
  return value;
}

std::vector<EnvPair> tool_environment_from(const Paths& paths, const InstalledComponent* php,
                                           const InstalledComponent* node,
                                           const std::optional<std::string>& inherited_path,
                                           platform::Target target) {
  std::vector<EnvPair> env;
  env.emplace_back(
      "PATH", tool_path_value(tool_path_prepend(paths.bin, php, node), inherited_path, target));
  env.emplace_back("COMPOSER_HOME", path_text(paths.data / "composer"));
  env.emplace_back("WP_CLI_CACHE_DIR", path_text(paths.data / "wp-cli" / "cache"));
  env.emplace_back("COMPOSER_NO_INTERACTION", "1");
  env.emplace_back("COMPOSER_MAX_PARALLEL_HTTP", "4");
  env.emplace_back("NO_COLOR", "1");
  if (php != nullptr) {
    // PHPRC names the folder where PHP looks for php.ini; this is the folder of the ini file kept
    // for this PHP version.
    env.emplace_back("PHPRC", path_text(php_ini_path(paths.etc, php->version).parent_path()));
    // Debian's php reads its own conf.d on top of our php.ini and loads some modules twice; with
    // an empty scan folder it reads our php.ini alone, as the workers do.
    if (target == platform::Target::Linux) env.emplace_back("PHP_INI_SCAN_DIR", "");
  }
  return env;
}

std::vector<EnvPair> tool_environment(const Paths& paths, const InstalledComponent* php,
                                      const InstalledComponent* node) {
  std::optional<std::string> inherited;
  // An unset PATH becomes an empty optional, which tool_path_value treats as an empty string.
  if (const char* value = std::getenv("PATH")) inherited = value;
  return tool_environment_from(paths, php, node, inherited);
}

RuntimeCliInfo runtime_cli_info(const Paths& paths, const InstalledComponent& component,
                                platform::Target target) {
  RuntimeCliInfo info{component.version, component.dir, component.executable, std::nullopt};
  if (component.kind == RuntimeKind::Php) {
    // For PHP, the scanned executable is php-cgi; the command line needs the php binary in the
    // same folder, along with its ini path. Other kinds keep the scanned executable and no ini.
    info.executable = component.dir / platform::exe_name("php", target);
    info.ini = php_ini_path(paths.etc, component.version);
  }
  return info;
}

}  // namespace velnar
