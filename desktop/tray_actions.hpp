#pragma once
// Service actions started from the tray (and from an external action): each runs on a thread of
// its own so neither the tray nor the window waits. The icon shows that it works; afterwards the
// program either ends (stop services and quit) or refreshes the tray at once and tells the
// interface the result with velnar:action-result, bringing the window forward on the control
// centre when the action failed.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/error.hpp"
#include "desktop/tray_labels.hpp"
#include "services/operations.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

inline constexpr std::string_view kActionResultEvent = "velnar:action-result";

// "nginx:start" and the like: the text cut at its first colon, the part before exactly a target
// word (nginx, mariadb, all), the whole part after exactly an action word (start, stop, restart).
std::optional<std::pair<ServiceTarget, ServiceAction>> parse_service_command(std::string_view text);

// The wire words of the two enums.
std::string_view service_target_json(ServiceTarget target);
std::string_view service_action_json(ServiceAction action);

// {action, error, ok, target} in this order; `error` ({code, detail}) only when the action failed.
nlohmann::ordered_json action_result_payload(ServiceTarget target, ServiceAction action,
                                             const Status& result);

// "Velnar · " and the labels' word for a running action.
std::string busy_tooltip(const TrayLabels& labels);

// Starts the action on a new thread and returns at once. When the system refuses the thread,
// nothing runs and the interface gets the failed result with Internal and the system's text (the
// program does not end, even with `quit`).
void start_tray_action(const platform::AppHandle& app, ServiceTarget target, ServiceAction action,
                       bool quit);

// The thread's body: busy tooltip, the action under the operation lock, then exit 0 with `quit`,
// else a full refresh, the result event and, after a failure, the window on "/".
void tray_action_worker(const platform::AppHandle& app, ServiceTarget target, ServiceAction action,
                        bool quit);

}  // namespace velnar
