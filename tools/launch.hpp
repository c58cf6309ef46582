#pragma once
// Terminals and editors opened on a folder. A terminal is already set up for the system's tools:
// the `composer` and `wp` shims, the chosen PHP and Node first on PATH, PHPRC and the Composer and
// WP-CLI settings. The editor is the sibling editor Pelmo when its command is found, else `code`,
// else the folder opens in the desktop's file manager. Nothing waits for what is started: the
// terminal or editor lives on by itself (and is reaped in the background when it ends).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "platform/app_handle.hpp"
#include "platform/target.hpp"

namespace velnar {

// The title keeps letters and digits of any script (Unicode Alphabetic and numeric characters),
// the space, "-", "." and "_"; every other character is dropped.
std::string filter_terminal_title(std::string_view title);

// The terminal's arguments for a filtered title: the Windows form opens cmd.exe with
// "/K" "title Velnar - {title}"; the Linux form gives the terminal emulator "-T" "Velnar - {title}"
// (Debian requires every x-terminal-emulator to take -T).
std::vector<std::string> terminal_arguments(std::string_view filtered_title,
                                            platform::Target target = platform::kTarget);

// The terminal program: x-terminal-emulator on PATH, else $TERMINAL (a path of its own or a name
// on PATH); none when neither is a program.
std::optional<std::filesystem::path> find_terminal();

// Writes the shims, then starts the terminal in `folder` with the tool environment of `php` and
// `node` (either may be null). The shims' error as it is; NotFound naming x-terminal-emulator and
// $TERMINAL when no terminal is found; Internal "terminal açılamadı: {system text}" when it cannot
// be started.
[[nodiscard]] Status open_terminal(const Paths& paths, const std::filesystem::path& folder,
                                   std::string_view title, const InstalledComponent* php,
                                   const InstalledComponent* node);

// open_global_terminal: a terminal in <home>/www (created when missing; Io when that fails) with
// the active PHP and the first installed Node, titled "Velnar".
[[nodiscard]] Status open_global_terminal_blocking(AppState& state);

// Opens `folder` in the editor: find_editor_shim, else `code` on PATH, started directly with the
// folder as its one argument (no shell reads it); Internal "editör açılamadı: {system text}" when
// it cannot be started. With no editor the desktop's opener shows the folder; its failure is
// opener_error's (app/opener_error.hpp).
[[nodiscard]] Status open_in_editor(const platform::AppHandle& app,
                                    const std::filesystem::path& folder);

}  // namespace velnar
