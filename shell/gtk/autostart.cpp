/*
 * Builds, reads and removes the freedesktop autostart entry that starts this program at login.
 * autostart_file places the entry under the user's config folder, and autostart_entry writes its
 * text, escaping each Exec argument with desktop_exec_argument. write_autostart either hands that
 * text to write_if_changed or deletes the file and its backup. autostart_on scans the [Desktop
 * Entry] group for the keys a session uses to skip an entry. current_program resolves
 * /proc/self/exe, and autostart_program swaps an installed version's path for the stable current
 * link.
 */
#include "shell/gtk/autostart.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "app/text_file.hpp"
#include "desktop/update_install.hpp"
#include "shell/gtk/user_folders.hpp"

namespace velnar::platform::gtk {

namespace fs = std::filesystem;

namespace {

// Characters the Exec key reserves: an argument holding one must be quoted.
bool reserved(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// Strips blanks, tabs and carriage returns from both ends, so a CRLF line still compares equal to
// its key or value. A line of nothing but blanks gives an empty string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// For program_name "velnar" this gives <config>/autostart/velnar.desktop.
ShellResult<fs::path> autostart_file(std::string_view program_name) {
  const auto config = user_folder("XDG_CONFIG_HOME", ".config");
  if (!config) return shell_error("HOME is not set");
  return *config / "autostart" / fmt::format("{}.desktop", program_name);
}

std::string desktop_exec_argument(std::string_view arg) {
  // An empty argument is quoted as "" so that it does not vanish from the Exec line. For the
  // argument a\b, the backslash forces quotes and the first pass gives "a\\b". The second pass
  // then doubles each backslash again, giving "a\\\\b".
  const bool quote = arg.empty() || std::any_of(arg.begin(), arg.end(), reserved);
  // The quoting rule first: inside quotes ", `, $ and \ take a backslash.
  std::string quoted;
  if (quote) quoted.push_back('"');
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    quoted.push_back(c);
    // This runs whether or not the argument is quoted, so 50% becomes 50%%.
    if (c == '%') quoted.push_back('%');  // a lone % would start a field code
  }
  if (quote) quoted.push_back('"');
  // Then the string rule of every value: backslashes and control characters are escaped.
  std::string out;
  // This pass runs last because a reader first undoes the string escapes and only then applies the
  // quoting rule.
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string autostart_entry(std::string_view name, const fs::path& program,
                            const std::vector<std::string>& args) {
  // The program comes first, and each argument follows after a single space.
  std::string exec = desktop_exec_argument(program.string());
  for (const std::string& arg : args) {
    exec += ' ';
    exec += desktop_exec_argument(arg);
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      name, exec);
}

ShellResult<bool> autostart_on(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    // A failed check is reported as an error; only a file that is surely absent counts as off.
    if (ec) return shell_error(fmt::format("{}: {}", file.string(), ec.message()));
    return false;
  }
  auto text = read_text_file(file);
  if (!text) return shell_error(text.error().message());
  std::istringstream lines(*text);
  std::string line;
  bool in_entry = false;
  while (std::getline(lines, line)) {
    const std::string trimmed = trim(line);
    // A group header switches scanning on only for [Desktop Entry]; keys in any other group are
    // ignored.
    if (trimmed.starts_with('[')) {
      in_entry = trimmed == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = trimmed.find('=');
    // Lines without '=' (blank lines, comments) are skipped.
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(trimmed).substr(0, eq));
    const std::string value = trim(std::string_view(trimmed).substr(eq + 1));
    // Key and value must match exactly. The first disabling key found decides, and a file without
    // either key, or even without the group, counts as on.
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return false;
    }
  }
  return true;
}

ShellStatus write_autostart(const fs::path& file, bool enabled, std::string_view name,
                            const fs::path& program, const std::vector<std::string>& args) {
  if (enabled) {
    if (auto written = write_if_changed(file, autostart_entry(name, program, args)); !written) {
      return shell_error(written.error().message());
    }
    return {};
  }
  std::error_code ec;
  // Removing a file that does not exist sets no error, so turning off an absent entry succeeds.
  fs::remove(file, ec);
  if (ec) return shell_error(fmt::format("{}: {}", file.string(), ec.message()));
  // The writer's backup is ours too; leave nothing behind.
  fs::remove(fs::path(file.native() + ".bak"), ec);
  return {};
}

fs::path autostart_program(const fs::path& running) {
  if (auto root = installation_root(running)) return installed_program(*root);
  return running;
}

ShellResult<fs::path> current_program() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return shell_error(fmt::format("/proc/self/exe: {}", ec.message()));
  return autostart_program(program);
}

}  // namespace velnar::platform::gtk
