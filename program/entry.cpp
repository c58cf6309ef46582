#include "program/entry.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/elevation.hpp"
#include "commands/component_commands.hpp"
#include "projects/hosts_sync.hpp"
#include "services/port_grant.hpp"

namespace velnar {

LaunchMode launch_mode(std::span<const std::string> args) {
  if (is_hosts_helper_call(args)) return LaunchMode::HostsHelper;
  if (is_port_grant_call(args)) return LaunchMode::PortGrant;
  return LaunchMode::Desktop;
}

int run_helper_mode(LaunchMode mode, std::span<const std::string> args) {
  if (mode == LaunchMode::PortGrant) {
    const uid_t requester = elevation_requester(process_env, ::getuid());
    // Root runs the package index's program: with an environment of its own, none of the caller's.
    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    return run_port_grant_helper(args, requester, apt_index_show(package_tools_run()));
  }
#ifdef VELNAR_TEST_BUILD
  // With lent rights the helper writes the system's hosts file whatever VELNAR_HOSTS_FILE says;
  // a test may only ask for that inside a mount namespace of its own, where it says so.
  if (helper_runs_elevated(process_env, ::getuid(), ::geteuid()) &&
      std::getenv("VELNAR_TEST_SYSTEM_HOSTS") == nullptr) {
    std::fputs("velnar: the elevated hosts helper of a test build needs VELNAR_TEST_SYSTEM_HOSTS\n",
               stderr);
    return HelperWriteFailed;
  }
#endif
  return run_hosts_helper(args);
}

}  // namespace velnar
