#pragma once
// Start at login on a freedesktop session: an autostart entry
// $XDG_CONFIG_HOME/autostart/<program>.desktop (XDG_CONFIG_HOME when it names an absolute folder,
// else ~/.config) that runs this program with the launch arguments (`--hidden`). No toolkit needed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_result.hpp"

namespace velnar::platform::gtk {

// Where the entry for `program_name` lives.
ShellResult<std::filesystem::path> autostart_file(std::string_view program_name);

// One argument as an Exec key's value writes it: quoted when it holds a reserved character, with
// the escapes of both the quoting and the string rules, and `%` doubled.
std::string desktop_exec_argument(std::string_view arg);

// The whole entry: `name` is the application's name, `program` the executable to start.
std::string autostart_entry(std::string_view name, const std::filesystem::path& program,
                            const std::vector<std::string>& args);

// On when the entry exists and the session has not been told to skip it (Hidden=true or
// X-GNOME-Autostart-enabled=false, as desktop settings write it).
ShellResult<bool> autostart_on(const std::filesystem::path& file);
// Writes the entry (on) or removes it (off).
ShellStatus write_autostart(const std::filesystem::path& file, bool enabled, std::string_view name,
                            const std::filesystem::path& program,
                            const std::vector<std::string>& args);

// The program a start at login runs: `running` itself, or in an installation layout
// (<root>/versions/<version>/bin/velnar with the link <root>/current) <root>/current/bin/velnar,
// so the entry keeps starting the version an update switched to.
std::filesystem::path autostart_program(const std::filesystem::path& running);

// The running executable (/proc/self/exe), as autostart_program names it.
ShellResult<std::filesystem::path> current_program();

}  // namespace velnar::platform::gtk
