#pragma once
// The end of the process for states it cannot continue from.

#include <string_view>

namespace velnar::platform {

// Ends the process with a message on standard error.
[[noreturn]] void fatal(std::string_view message);

}  // namespace velnar::platform
