#pragma once
// The desktop's own opener, xdg-open: the last step after the toolkit's opener (GIO) has found
// nothing. xdg-open knows each desktop environment's opener and, in a bare session, the browsers
// and handlers the system has; it answers with its exit code whether anything opened the target.

#include <chrono>
#include <optional>
#include <string>

#include "platform/shell_result.hpp"

namespace velnar::platform {

// How long xdg-open may take to answer. In a session without a desktop environment it runs the
// handler itself and waits for it (a browser that was not running yet lives as long as the
// browser); still running after this, it has found something to open the target with.
inline constexpr std::chrono::milliseconds kDesktopOpenerGrace{2000};

// Opens `target` (an address or a file:// address) with xdg-open, found on `path_var` (the value
// of PATH; none or empty: nothing is found). An exit code of 0, or still running after `grace`,
// is success; a running xdg-open is left to end by itself. xdg-open missing, not startable, or
// ending with another code: a failure that says nothing on the desktop opens the target.
ShellStatus open_with_xdg_open(const std::string& target,
                               const std::optional<std::string>& path_var,
                               std::chrono::milliseconds grace = kDesktopOpenerGrace);
// The same with this process's PATH.
ShellStatus open_with_xdg_open(const std::string& target,
                               std::chrono::milliseconds grace = kDesktopOpenerGrace);

}  // namespace velnar::platform
