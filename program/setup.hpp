#pragma once
// The setup step: run once on the main thread after the shell's event loop has started and the
// main window exists (hidden). It turns the bare application into the running system: folders,
// database, the start recorded, AppState, the tray, the background threads, the window, and an
// external action from the command line. No toolkit here.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/paths.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

// The background threads, in start order; each gets its own application handle and the standard
// stack, and runs detached until the process ends (or, for the loops, until the event loop has).
inline constexpr std::string_view kTrayThread = "velnar-tray";
inline constexpr std::string_view kWatchdogThread = "velnar-watchdog";
inline constexpr std::string_view kConfigSyncThread = "velnar-config-sync";
inline constexpr std::string_view kUpdaterThread = "velnar-updater";
// Linux only: asks the distribution's package index once, so that the first page listing the
// packages finds its answers kept; it ends when apt has answered.
inline constexpr std::string_view kIndexWarmUpThread = "velnar-index";
inline constexpr std::size_t kBackgroundThreadStack = std::size_t{2} << 20;

// Why the setup step failed; the program ends with `message`. The folder and database steps fail
// with an AppError (its message); the tray with the shell's text, a refused thread with the
// system's.
struct SetupError {
  std::optional<AppError> app_error;
  std::string message;
};
using SetupResult = std::expected<void, SetupError>;

// The setup step on the folders of this process's environment (resolve_paths). `args` is the
// program's own command line, program path first.
SetupResult setup_app(const platform::AppHandle& app, std::span<const std::string> args);
// The same on given folders.
SetupResult setup_app(const platform::AppHandle& app, const Paths& paths,
                      std::span<const std::string> args);

// After the event loop has ended, before the process exits: the project processes the user started
// (queue workers, schedulers, dev servers) end with the program; the services keep running. Does
// nothing when the setup step never registered AppState.
void end_started_processes(const platform::AppHandle& app);

}  // namespace velnar
