// The one executable: the hosts helper when asked for exactly in the first position, the desktop
// application for every other command line.

#include <string>
#include <vector>

#include "program/entry.hpp"
#include "program/run.hpp"

int main(int argc, char** argv) {
  using namespace velnar;
  const std::vector<std::string> args(argv, argv + argc);
  if (launch_mode(args) == LaunchMode::HostsHelper) return run_hosts_helper_mode(args);
  run(argc, argv);
}
