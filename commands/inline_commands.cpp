/*
 * Short commands that run on the calling thread: they read recent events, write settings through
 * the state's database lock or settings helper, and change service ports; a successful port change
 * also refreshes the tray.
 */
#include "commands/inline_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "app/settings.hpp"
#include "desktop/local_pages.hpp"
#include "desktop/tray_refresh.hpp"
#include "platform/clip.hpp"
#include "services/port_change.hpp"

namespace velnar {

namespace {

constexpr std::string_view kBackgroundNotice = "background";
constexpr std::string_view kAppDatabaseDamagedNotice = "appDatabaseDamaged";

}  // namespace

Result<nlohmann::ordered_json> recent_events(AppState& state, std::optional<std::uint32_t> limit) {
  // A given limit is clamped to kRecentEventsMax, so 900 asks for 500, and no limit means
  // kRecentEventsDefault (50); a limit of 0 passes through unchanged.
  const std::uint32_t count = limit ? std::min(*limit, kRecentEventsMax) : kRecentEventsDefault;
  const auto events = TRY(load_recent_events(state, count));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Event& event : events)
    out.push_back(serialize_event(event));
  return out;
}

Status dismiss_notice(AppState& state, const std::string& id) {
  if (id == kAppDatabaseDamagedNotice) {
    // Told once: an empty value says the user has seen where the damaged copy lies.
    auto db = TRY(db_lock(state));
    return upsert_setting(*db, settings_key::kNoticeAppDatabaseDamaged, "");
  }
  // Any id other than the two known notice texts is refused, and the id is clipped before it goes
  // into the error text.
  if (id != kBackgroundNotice) {
    return fail(
        AppError::invalid_input(fmt::format("bilinmeyen bildirim: {}", platform::clip_text(id))));
  }
  auto db = TRY(db_lock(state));
  return upsert_setting(*db, settings_key::kNoticeBackgroundDismissed, "1");
}

void set_update_auto_check(AppState& state, bool enabled) {
  set_setting(state, settings_key::kUpdateAutoCheck, enabled ? "1" : "0");
}

Status set_service_port(const CommandContext& context, AppState& state, ServiceId id,
                        std::uint16_t port) {
  // A failed port change returns here before the tray refresh, so the tray is refreshed only after
  // a successful change.
  TRY(set_service_port_blocking(state, id, port));
  refresh_tray_state(context.app);
  return ok();
}

Status open_phpmyadmin(const CommandContext& context, AppState& state) {
  return open_phpmyadmin_page(context.app, state);
}

}  // namespace velnar
