/*
 * Turns what a later launch or the command line asks for into a screen, a service action or the
 * main window, and decides what closing the main window does. The two argument readers feed
 * route_external_action, which on_second_instance uses for a forwarded launch.
 */
#include "program/external_actions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "desktop/main_window.hpp"
#include "desktop/tray_actions.hpp"
#include "desktop/tray_commands.hpp"
#include "platform/app_handle.hpp"
#include "platform/shell.hpp"
#include "platform/window.hpp"

namespace velnar {

namespace {

constexpr std::string_view kDoctorRoute = "/doktor";
constexpr std::string_view kProjectsRoute = "/projeler";
constexpr std::string_view kServicesPrefix = "services:";
constexpr std::string_view kProjectPrefix = "project:";

}  // namespace

std::optional<std::string> external_action_arg(std::span<const std::string> args) {
  const auto option = std::find(args.begin(), args.end(), kExternalActionArg);
  // An option in last place has no value and counts as absent: {"velnar", "--pelmo-action"} gives
  // none.
  if (option == args.end() || std::next(option) == args.end()) return std::nullopt;
  return *std::next(option);
}

bool has_hidden_arg(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), platform::kHiddenArg) != args.end();
}

void route_external_action(const platform::AppHandle& app, std::string_view action) {
  if (action == "doctor") return navigate_to(app, kDoctorRoute);
  if (action == "projects") return navigate_to(app, kProjectsRoute);
  if (action.starts_with(kServicesPrefix)) {
    const auto command = parse_service_command(action.substr(kServicesPrefix.size()));
    // A services action whose target and action cannot be parsed falls back to showing the window.
    if (!command) return show_main_window(app);
    // The action's own thread shows the window, on the control centre, only if it fails.
    return start_tray_action(app, command->first, command->second, /*quit=*/false);
  }
  if (action.starts_with(kProjectPrefix)) {
    const auto id = parse_project_id(action.substr(kProjectPrefix.size()));
    // An id that does not parse or is 0 or below falls through to showing the window; "project:7"
    // opens "/projeler/7".
    if (id && *id >= 1) return navigate_to(app, fmt::format("{}/{}", kProjectsRoute, *id));
  }
  show_main_window(app);
}

void on_second_instance(const platform::AppHandle& app, std::vector<std::string> args,
                        std::string /*cwd*/) {
  if (const auto action = external_action_arg(args)) return route_external_action(app, *action);
  show_main_window(app);
}

void on_main_window_event(const platform::Window& window, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::CloseRequested || window.label() != kMainWindow) {
    return;
  }
  // The close is cancelled before anything else, so the program then either hides the window or
  // exits.
  event.prevent_close();
  const platform::AppHandle app = window.app();
  if (!app.tray_host_present()) return app.exit(0);
  (void)window.hide();
}

}  // namespace velnar
