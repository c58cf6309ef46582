#pragma once
// External actions and the main window's life: what a second launch and the command line ask of
// the running program (a screen of the interface, a service action, or just the window), and what
// closing the main window does. No toolkit here; the shell calls these on its main thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnar::platform {
class AppHandle;
class Window;
class WindowEvent;
}  // namespace velnar::platform

namespace velnar {

// The option that carries an external action, and the one start at login adds.
inline constexpr std::string_view kExternalActionArg = "--pelmo-action";

// The value after the first argument that is exactly --pelmo-action (the program path is looked at
// too); none when the option is absent or last. A second occurrence is never looked at.
std::optional<std::string> external_action_arg(std::span<const std::string> args);
// Whether an argument is exactly --hidden.
bool has_hidden_arg(std::span<const std::string> args);

// Carries out an action, compared byte for byte: "doctor" and "projects" open their screens,
// "project:{id}" (a signed 64-bit id of at least 1) a project's screen,
// "services:{target}:{action}" starts that service action on a thread of its own without showing
// the window; anything else only shows the main window.
void route_external_action(const platform::AppHandle& app, std::string_view action);

// A later launch of the program, handed over by the single-instance guard: its action when it
// carries one, else the main window brought up. The working folder is not used.
void on_second_instance(const platform::AppHandle& app, std::vector<std::string> args,
                        std::string cwd);

// Every window event. Closing the main window hides it: the program lives on in the tray. Where
// no tray host shows the tray icon, nothing could bring the window back or end the program, so
// the close ends the program (status 0) instead.
void on_main_window_event(const platform::Window& window, platform::WindowEvent& event);

}  // namespace velnar
