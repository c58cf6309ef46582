// velnar-invoke: see tests/support/velnar_invoke.hpp.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "program/entry.hpp"
#include "tests/support/headless_core.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"
#include "tools/project_processes.hpp"

namespace {

constexpr long kDefaultTimeoutSeconds = 600;

std::chrono::milliseconds reply_timeout() {
  long seconds = kDefaultTimeoutSeconds;
  if (const char* text = std::getenv("VELNAR_INVOKE_TIMEOUT"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end != nullptr && *end == '\0' && parsed > 0) seconds = parsed;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velnar;
  // The program's elevated helper modes come first, through the program's own entry: tests that
  // synchronise the hosts file or grant a low port start this executable as the helper.
  const std::vector<std::string> command_line(argv, argv + argc);
  if (const LaunchMode mode = launch_mode(command_line); mode != LaunchMode::Desktop) {
    return run_helper_mode(mode, command_line);
  }
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: velnar-invoke COMMAND 'JSON-ARGS' [COMMAND 'JSON-ARGS' ...]\n");
    return 2;
  }
  std::vector<test::InvokeCall> calls;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string args = argv[i + 1];
    if (args.starts_with('@')) args = test::read_file(args.substr(1));
    calls.push_back({argv[i], std::move(args)});
  }

  auto core = test::start_headless_core();
  if (!core) {
    std::fprintf(stderr, "velnar-invoke: %s\n", core.error().c_str());
    return 1;
  }
  auto& shell = core->shell;

  const int status = test::run_invoke_calls(*shell, calls, stdout, reply_timeout());
  std::fflush(stdout);
  // As the program does when its event loop ends: the project processes it started end with it.
  kill_started_processes(shell->app().state<AppState>().project_processes);
  // A command that never replied may still be running: leave without waiting for it.
  if (status != 0) std::_Exit(status);
  return 0;
}
