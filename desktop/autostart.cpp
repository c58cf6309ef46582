/*
 * Reads and changes start at login through the AppHandle's facility and keeps the tray's check
 * mark in line with it. apply_autostart makes the change, syncs the mark, then reads the state
 * back, so every answer and event reflects the facility instead of the requested value.
 */
#include "desktop/autostart.hpp"

#include <fmt/format.h>

#include "app/events.hpp"
#include "app/state.hpp"
#include "desktop/tray.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

Result<bool> autostart_state(const platform::AppHandle& app) {
  auto on = app.autostart_enabled();
  if (!on) {
    return fail(AppError::internal(
        fmt::format("açılışta başlatma durumu okunamadı: {}", on.error().message)));
  }
  return *on;
}

Result<bool> apply_autostart(const platform::AppHandle& app, bool enabled) {
  const auto changed = enabled ? app.enable_autostart() : app.disable_autostart();
  // Synced before the failure check, so a refused change still leaves the mark showing the real
  // state.
  sync_autostart_item(app);
  if (!changed) {
    return fail(AppError::internal(
        fmt::format("açılışta başlatma ayarlanamadı: {}", changed.error().message)));
  }
  const bool on = TRY(autostart_state(app));
  if (AppState* state = app.try_state<AppState>()) {
    log_event(*state, EventLevel::Info, event_source::kTray,
              on ? event_code::kAutostartEnabled : event_code::kAutostartDisabled, std::nullopt);
  }
  return on;
}

void sync_autostart_item(const platform::AppHandle& app) {
  const TrayState* tray = app.try_state<TrayState>();
  if (tray == nullptr) return;
  (void)tray->autostart_check.set_checked(autostart_state(app).value_or(false));
}

}  // namespace velnar
