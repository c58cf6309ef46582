// The one executable: an elevated helper when asked for exactly in the first position, the
// desktop application for every other command line.

#include <string>
#include <vector>

#include "program/entry.hpp"
#include "program/run.hpp"

int main(int argc, char** argv) {
  using namespace velnar;
  const std::vector<std::string> args(argv, argv + argc);
  if (const LaunchMode mode = launch_mode(args); mode != LaunchMode::Desktop) {
    return run_helper_mode(mode, args);
  }
  run(argc, argv);
}
