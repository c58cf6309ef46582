#pragma once
// The program's modes, decided from the command line before any part of the desktop application
// exists: the elevated helpers (short, windowless runs with administrator rights that do one
// thing and end with a status: the hosts helper rewrites the hosts file's managed block, the port
// grant lets the home's nginx bind the low ports) and the desktop application.

#include <span>
#include <string>

namespace velnar {

enum class LaunchMode { HostsHelper, PortGrant, Desktop };

// `args` is the whole command line, the program path first. A helper's option counts only in the
// first position and only byte for byte; every other command line is the desktop application.
LaunchMode launch_mode(std::span<const std::string> args);

// A helper's run (mode not Desktop): the exit status. It touches nothing but what the helper is
// for, and opens no display, database or log.
int run_helper_mode(LaunchMode mode, std::span<const std::string> args);

}  // namespace velnar
