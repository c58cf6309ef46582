#pragma once
// The program's two modes, decided from the command line before any part of the desktop
// application exists: the hosts helper (a short, elevated, windowless run that rewrites the hosts
// file's managed block and ends with a status) and the desktop application.

#include <span>
#include <string>
#include <string_view>

namespace velnar {

// Exactly this as the first argument after the program path selects the hosts helper.
inline constexpr std::string_view kHostsHelperArg = "--velnar-hosts-helper";

enum class LaunchMode { HostsHelper, Desktop };

// `args` is the whole command line, the program path first. The option counts only in the first
// position and only byte for byte; every other command line is the desktop application.
LaunchMode launch_mode(std::span<const std::string> args);

// The hosts helper's run: the exit status. It touches nothing but the hosts file and its backup,
// and opens no display, database or log.
int run_hosts_helper_mode(std::span<const std::string> args);

}  // namespace velnar
