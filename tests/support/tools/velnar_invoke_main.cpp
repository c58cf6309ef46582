// velnar-invoke: see tests/support/velnar_invoke.hpp.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "app/schema.hpp"
#include "app/state.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/velnar_invoke.hpp"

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
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: velnar-invoke COMMAND 'JSON-ARGS' [COMMAND 'JSON-ARGS' ...]\n");
    return 2;
  }
  std::vector<test::InvokeCall> calls;
  for (int i = 1; i + 1 < argc; i += 2)
    calls.push_back({argv[i], argv[i + 1]});

  Paths paths = resolve_paths();
  auto db = open_database(paths);
  if (!db) {
    std::fprintf(stderr, "velnar-invoke: %s\n", db.error().message().c_str());
    return 1;
  }
  auto shell = test::FakeShell::create();
  shell->add_window("main");
  test::serve_commands(*shell, build_app_state(paths, std::move(*db)));

  const int status = test::run_invoke_calls(*shell, calls, stdout, reply_timeout());
  std::fflush(stdout);
  // A command that never replied may still be running: leave without waiting for it.
  if (status != 0) std::_Exit(status);
  return 0;
}
