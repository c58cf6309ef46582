#pragma once
// Questions to the desktop session's message bus.

namespace velnar::platform::gtk {

// The name a status-notifier host (the tray of a freedesktop panel) owns on the session bus:
// AppIndicator's icons show only through it.
inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

// Whether a program owns `name` on the session bus; false without a bus or an answer within 2 s.
bool session_bus_name_owned(const char* name);

}  // namespace velnar::platform::gtk
