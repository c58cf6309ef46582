#pragma once
// The main window brought forward, navigation requests to the interface, and the interface
// language of the whole program. None of these reports a failure: a missing window, a refused
// window call or an event that cannot be sent changes nothing more.

#include <string>
#include <string_view>

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

// The window every path that shows the program uses, and the interface's events to it.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kNavigateEvent = "velnar:navigate";
inline constexpr std::string_view kLanguageEvent = "velnar:language";

// Unminimises, shows and focuses the window "main", in this order, when it exists.
void show_main_window(const platform::AppHandle& app);

// Brings the main window forward, then sends velnar:navigate with the route to it.
void navigate_to(const platform::AppHandle& app, std::string_view route);

// "en" for exactly "en", "tr" for everything else.
std::string ui_language_of(std::string_view requested);

// Stores the chosen language as ui.language, moves the tray's language marks to it and sends
// velnar:language with it to every window.
void apply_ui_language(const platform::AppHandle& app, std::string_view requested);

}  // namespace velnar
