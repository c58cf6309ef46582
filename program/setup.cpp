#include "program/setup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "app/schema.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/version.hpp"
#include "commands/component_commands.hpp"
#include "commands/update_commands.hpp"
#include "desktop/main_window.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_refresh.hpp"
#include "desktop/updater.hpp"
#include "platform/app_handle.hpp"
#include "platform/target.hpp"
#include "platform/thread.hpp"
#include "program/external_actions.hpp"
#include "services/operations.hpp"
#include "services/watchdog.hpp"
#include "tools/project_processes.hpp"

namespace velnar {

using platform::AppHandle;

namespace {

constexpr std::string_view kDamagedSetAside =
    "uygulama veritabanı bozuktu; kenara alındı ({}), yenisi oluşturuldu";

std::unexpected<SetupError> setup_failed(AppError error) {
  std::string message = error.message();
  return std::unexpected(SetupError{std::move(error), std::move(message)});
}

std::unexpected<SetupError> setup_failed(std::string message) {
  return std::unexpected(SetupError{std::nullopt, std::move(message)});
}

Status told_of_damaged_database(Db& db, const std::string& copy) {
  TRY(insert_event(db, EventLevel::Warn, event_source::kApp, event_code::kAppDatabaseDamaged,
                   copy));
  return upsert_setting(db, settings_key::kNoticeAppDatabaseDamaged, copy);
}

// Starts one background thread with its own copy of the handle; the system's text when refused.
SetupResult start_background(const AppHandle& app, std::string_view name,
                             void (*body)(const AppHandle&)) {
  auto started = platform::start_detached_thread([app, body] { body(app); },
                                                 {std::string(name), kBackgroundThreadStack});
  if (!started) return setup_failed(std::move(started.error()));
  return {};
}

// The automatic update checks, until the shell's event loop ends.
void update_loop(const AppHandle& app) {
  const auto& source = updater_source();
  if (!source || app.try_state<UpdateState>() == nullptr) return;
  auto_update_loop(app, *source, {unix_now, [app](std::chrono::seconds period) {
                                    return !app.wait_unless_loop_ended(period);
                                  }});
}

void warm_index(const AppHandle& app) {
  warm_package_index(app.state<AppState>());
}

}  // namespace

SetupResult setup_app(const AppHandle& app, std::span<const std::string> args) {
  return setup_app(app, resolve_paths(), args);
}

SetupResult setup_app(const AppHandle& app, const Paths& paths, std::span<const std::string> args) {
  // Made here, before anything is written into it, so that the home Velnar makes is private; a
  // home that cannot be made shows up in the first thing written there.
  (void)create_private_folder(paths.home);
  // Until AppState holds it, the connection is this step's alone. A damaged file is set aside (not
  // deleted) and the program starts on a fresh one rather than not at all.
  auto opened = open_database_setting_aside_damage(paths);
  if (!opened) return setup_failed(std::move(opened.error()));
  Db& db = opened->db;
  if (auto pruned = prune_events(db); !pruned) return setup_failed(std::move(pruned.error()));
  // Unlike the usual best-effort logging, a start that cannot be recorded ends the program.
  if (auto recorded = insert_event(db, EventLevel::Info, event_source::kApp,
                                   event_code::kAppStarted, fmt::format("v{}", app_version()));
      !recorded) {
    return setup_failed(std::move(recorded.error()));
  }
  if (opened->damaged_copy) {
    // Told once: in the log, and on the start screen until the user dismisses it.
    const std::string copy = path_text(*opened->damaged_copy);
    std::fprintf(stderr, "velnar: %s\n", fmt::format(fmt::runtime(kDamagedSetAside), copy).c_str());
    if (auto told = told_of_damaged_database(db, copy); !told) {
      return setup_failed(std::move(told.error()));
    }
  }
  // A state registered before stays; this one is dropped.
  (void)app.manage(std::shared_ptr<AppState>(build_app_state(paths, std::move(db))));
  AppState& state = app.state<AppState>();

  if (auto built = build_tray(app, state); !built) return setup_failed(built.error().message);
  for (const auto& [name, body] :
       {std::pair{kTrayThread, &refresh_loop}, std::pair{kWatchdogThread, &watchdog_loop},
        std::pair{kConfigSyncThread, &config_sync_at_startup}}) {
    if (auto started = start_background(app, name, body); !started) return started;
  }
  // Without this thread the program only misses its automatic update checks.
  (void)start_background(app, kUpdaterThread, &update_loop);
  // Without this one the first page that lists the packages waits for apt itself.
  if constexpr (platform::kTarget == platform::Target::Linux) {
    (void)start_background(app, kIndexWarmUpThread, &warm_index);
  }

  // The window is created hidden: a start at login (--hidden) stays in the tray.
  if (!has_hidden_arg(args)) show_main_window(app);
  if (const auto action = external_action_arg(args)) route_external_action(app, *action);
  return {};
}

void end_started_processes(const AppHandle& app) {
  stop_started_processes(app);
}

}  // namespace velnar
