/*
 * Implements the desktop tests' session helpers: finding processes through /proc by an environment
 * entry or by executable path, calling the page over the test control socket, and starting the
 * program with the session's environment. Every launch goes through start, which appends standard
 * output and error to the session's one log and throws if spawning fails. end_processes relies on
 * each child inheriting the session's XDG_RUNTIME_DIR entry, so it also finds what the program
 * started in turn.
 */
#include "tests/desktop/program_session.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "app/schema.hpp"
#include "app/state.hpp"
#include "shell/gtk/test_control.hpp"
#include "tests/desktop/session_folders.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"

namespace velnar::test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The ids of the processes in /proc.
std::vector<int> all_processes() {
  std::vector<int> pids;
  std::error_code ec;
  // With the error_code form, a /proc that cannot be read ends the loop at once and gives an empty
  // list instead of throwing.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are process ids; entries such as "self" are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps NUL bytes intact; a missing or unreadable file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<int> processes_with(const std::string& marker) {
  std::vector<int> found;
  for (const int pid : all_processes()) {
    // A process that has ended, or whose environment cannot be read, reads as empty and is
    // skipped.
    const std::string environ = read_text(fmt::format("/proc/{}/environ", pid));
    std::size_t start = 0;
    while (start < environ.size()) {
      // Entries are NUL-separated and the last may lack a NUL: for "A=1\0B=2", the first pass ends
      // at 3, and the second finds none, so its end is capped at 7.
      const std::size_t end = std::min(environ.find('\0', start), environ.size());
      // Only a whole entry equal to the marker matches, not one that merely begins with it.
      if (environ.compare(start, end - start, marker) == 0) {
        found.push_back(pid);
        break;
      }
      start = end + 1;
    }
  }
  return found;
}

std::vector<int> processes_running(const fs::path& program) {
  std::vector<int> found;
  for (const int pid : all_processes()) {
    std::error_code ec;
    // An exited or unreadable process gives an error and an empty path, which never equals
    // `program`.
    if (fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec) == program) found.push_back(pid);
  }
  return found;
}

json page_call(const fs::path& control, const std::string& script) {
  auto reply = platform::gtk::call_test_control(control, script, std::chrono::seconds(90));
  // A failed call takes the envelope's own shape, so callers read "ok" and "value" the same way in
  // both cases.
  return reply ? parse_json(*reply) : json{{"ok", false}, {"error", reply.error().message}};
}

bool page_ready(const fs::path& control) {
  // Polls within wait_until's default minute until the bridge object and the mounted Vue app both
  // exist.
  return wait_until([&] {
    return page_call(control,
                     "return typeof window.__VELNAR__ === 'object' && "
                     "document.getElementById('app')?.__vue_app__ !== undefined;")
               .value("value", json()) == true;
  });
}

Session::Session(bool with_stack, bool recording_opener) {
  make_session_folders(root.path());
  if (recording_opener) {
    install_recording_opener(root / "share", root / "config", root / "opened.log");
  }
  paths = session_paths(root.path());
  if (with_stack) add_stack();
}

void Session::add_stack() {
  auto db = open_database(paths);
  if (!db) throw std::runtime_error(db.error().message());
  const auto state = build_app_state(paths, std::move(*db));
  add_debian_nginx(paths);
  add_debian_php(paths);
  http_port = free_port();
  set_service_ports(*state, http_port, free_port(), free_port());
  put_pool_on_free_ports(*state, kPhpVersion);
}

Session::~Session() {
  (void)end_processes();
}

bool Session::end_processes() const {
  const std::string run = fmt::format("XDG_RUNTIME_DIR={}", (root / "runtime").string());
  return eventually(
      [&] {
        // Each round kills what it finds and succeeds only when a scan finds none, so children
        // started between rounds are caught later.
        const std::vector<int> left = processes_with(run);
        for (const int pid : left)
          ::kill(pid, SIGKILL);
        return left.empty();
      },
      std::chrono::seconds(30));
}

std::vector<platform::EnvVar> Session::environment(const std::optional<fs::path>& data) const {
  std::vector<platform::EnvVar> env;
  for (auto& [name, value] : session_environment(root.path()))
    env.push_back({name, value});
  if (data) env.push_back({"VELNAR_DATA", data->string()});
  env.push_back({std::string(platform::gtk::kTestControlVariable), control.string()});
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return env;
}

std::string Session::marker() const {
  return fmt::format("{}={}", platform::gtk::kTestControlVariable, control.string());
}

platform::Child Session::launch(const std::vector<std::string>& args,
                                const std::optional<fs::path>& data) const {
  return start(helper_program("velnar"), args, environment(data));
}

platform::Child Session::launch_program(const fs::path& program,
                                        const std::vector<platform::EnvVar>& extra) const {
  std::vector<platform::EnvVar> env = environment();
  // The caller's variables come after the session's own.
  env.insert(env.end(), extra.begin(), extra.end());
  return start(program, {}, env);
}

platform::Child Session::start(const fs::path& program, const std::vector<std::string>& args,
                               const std::vector<platform::EnvVar>& env) const {
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.env = env;
  request.out = platform::Redirect::append_to(output);
  request.err = platform::Redirect::same_as_out();
  auto child = platform::spawn(request);
  if (!child) throw std::runtime_error(child.error().message());
  return std::move(*child);
}

}  // namespace velnar::test
