/*
 * Runs tray service actions off the main thread: start_tray_action spawns tray_action_worker,
 * which shows the busy tooltip, runs the action, then either exits or forces a full refresh and
 * reports the outcome. report_result is the single path by which the interface learns an outcome,
 * and it is also used when the thread cannot start.
 */
#include "desktop/tray_actions.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <typeinfo>

#include "app/state.hpp"
#include "desktop/main_window.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_refresh.hpp"
#include "platform/app_handle.hpp"
#include "platform/thread.hpp"

namespace velnar {

namespace {

// After a failure the window comes forward on the control centre, where the result shows.
void report_result(const platform::AppHandle& app, ServiceTarget target, ServiceAction action,
                   const Status& result) {
  // The event goes out for every result; only a failure also moves the window to the control
  // centre.
  app.emit(kActionResultEvent, action_result_payload(target, action, result));
  if (!result) navigate_to(app, "/");
}

}  // namespace

std::optional<std::pair<ServiceTarget, ServiceAction>> parse_service_command(
    std::string_view text) {
  // Only the first colon splits: "nginx:start:x" gives the action text "start:x", which matches no
  // action word, so the whole command is rejected.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto target = enum_from_text<ServiceTarget>(text.substr(0, colon));
  const auto action = enum_from_text<ServiceAction>(text.substr(colon + 1));
  if (!target || !action) return std::nullopt;
  return std::pair{*target, *action};
}

std::string_view service_target_json(ServiceTarget target) {
  return enum_text(target);
}

std::string_view service_action_json(ServiceAction action) {
  return enum_text(action);
}

nlohmann::ordered_json action_result_payload(ServiceTarget target, ServiceAction action,
                                             const Status& result) {
  // ordered_json keeps insertion order, so inserting the keys alphabetically is what yields
  // {action, error, ok, target} on the wire.
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["action"] = std::string(service_action_json(action));
  if (!result) payload["error"] = serialize_app_error(result.error());
  payload["ok"] = result.has_value();
  payload["target"] = std::string(service_target_json(target));
  return payload;
}

std::string busy_tooltip(const TrayLabels& labels) {
  return fmt::format("{} · {}", kProductName, labels[tray_label::kWorking]);
}

void start_tray_action(const platform::AppHandle& app, ServiceTarget target, ServiceAction action,
                       bool quit) {
  auto started = platform::start_detached_thread(
      [app, target, action, quit] { tray_action_worker(app, target, action, quit); });
  if (!started) report_result(app, target, action, fail(AppError::internal(started.error())));
}

void tray_action_worker(const platform::AppHandle& app, ServiceTarget target, ServiceAction action,
                        bool quit) {
  AppState* state = app.try_state<AppState>();
  if (auto icon = tray_icon_by_id(app)) {
    // Without AppState the setting is unreadable, so the Turkish table is used, as for an absent
    // ui.language.
    const TrayLabels& labels =
        state != nullptr ? tray_labels_for(*state) : tray_labels(/*english=*/false);
    (void)icon->set_tooltip(busy_tooltip(labels));
  }
  // This failure is kept only when AppState is absent, so the interface still gets a failed event
  // that names the missing type.
  Status result =
      fail(AppError::internal(platform::type_name(typeid(AppState)) + " is not registered"));
  if (state != nullptr) result = run_service_action(*state, target, action);
  // With quit the program ends here: no refresh and no result event.
  if (quit) {
    app.exit(0);
    return;
  }
  if (TrayState* tray = app.try_state<TrayState>()) {
    // Dropping the snapshot makes the following refresh reapply every text and enabled state
    // rather than only what differs.
    if (auto last = tray->last_snapshot.lock()) **last = std::nullopt;
  }
  refresh_tray_state(app);
  report_result(app, target, action, result);
}

}  // namespace velnar
