#pragma once
// The message window of a start that cannot go on: the program may have no window or tray yet,
// and a start from the desktop's menu or at login has no terminal where standard error is read.

#include <string_view>

namespace velnar::platform::gtk {

// Shows `title` (also the window's title) with `reason` beneath it in a modal error window and
// returns once the user has closed it. Returns at once when no display can be opened. Main thread
// only.
void show_failure_window(std::string_view title, std::string_view reason);

}  // namespace velnar::platform::gtk
