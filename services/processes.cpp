/*
 * Starts server processes and runs server tools, and stops servers by killing them. spawn_hidden
 * leaves a server running. run_tool waits against a deadline and then reads back the one shared
 * log file. Each kill takes procs_lock and refreshes the whole table. It then picks, through
 * own_processes_named, the processes whose executable file name matches and lies inside home, and
 * passes them to platform::kill_processes. nginx_workers uses nginx's pid file to tell the master
 * apart from the workers.
 */
#include "services/processes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <system_error>

#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "platform/target.hpp"
#include "services/ports.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// How many lines of a server's log a start failure quotes.
constexpr std::size_t kLogTailLines = 6;
// How long a kill waits for the killed processes to be gone (SIGKILL cannot be refused; this only
// covers the moment the kernel needs to tear them down).
constexpr std::chrono::seconds kKillWait{2};

// Only A-Z is folded. Every other byte, including those of UTF-8 sequences, compares exactly.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Result<platform::Child> spawn_hidden(const fs::path& program, const std::vector<std::string>& args,
                                     const fs::path& working_dir,
                                     const std::vector<platform::EnvVar>& env) {
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.working_dir = working_dir;
  request.env = env;
  auto child = platform::spawn(request);
  if (!child) {
    // Only the file name is reported; for example, /opt/x/bin/mariadbd is reported as "mariadbd".
    return fail(AppError::service_failed(
        program.filename().string(), fmt::format("başlatılamadı: {}", child.error().message())));
  }
  return std::move(*child);
}

Result<ToolRun> run_tool(const fs::path& program, const std::vector<std::string>& args,
                         const fs::path& working_dir, std::chrono::seconds limit,
                         const fs::path& logs) {
  // The folder must exist before the spawn opens the log for truncation.
  TRY(ensure_private_folder(logs));
  const fs::path log = logs / kToolLogName;

  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.working_dir = working_dir;
  // One open file for both streams keeps their lines in the order they were written.
  request.out = platform::Redirect::truncate(log);
  request.err = platform::Redirect::same_as_out();
  auto child = platform::spawn(request);
  if (!child) return fail(AppError::io(child.error(), program));

  // An empty status means the deadline passed before the tool ended.
  const auto status = child->wait_until(std::chrono::steady_clock::now() + limit);
  if (!status) return fail(AppError::io(status.error(), program));
  if (!*status) child->kill_group(SIGKILL);  // past its time: the tool and all it started
  child->release();

  ToolRun run;
  // Success needs the tool to have ended by itself and reported success; a tool killed at its
  // deadline counts as failed.
  run.succeeded = *status && (*status)->success();
  // An unreadable or non-UTF-8 log leaves the output empty without failing the run. A timed-out
  // tool still returns what it wrote.
  if (const auto text = read_text_file(log); text && is_valid_utf8(*text)) run.output = *text;
  return run;
}

Result<std::string> run_tool_logged(const fs::path& program, const std::vector<std::string>& args,
                                    const fs::path& working_dir, std::chrono::seconds limit,
                                    const fs::path& logs) {
  // The exit status is dropped; only start and wait errors are passed up.
  return TRY(run_tool(program, args, working_dir, limit, logs)).output;
}

fs::path nginx_pid_file(const fs::path& prefix) {
  return prefix / "logs" / "nginx.pid";
}

// For example, " +1234\n" is trimmed to "+1234", loses its sign and parses as 1234. "12a" fails on
// the end check, "4294967296" on the range check, and "+", "-5" and "++5" all give none.
std::optional<std::uint32_t> parse_pid_file(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool image_name_matches(std::string_view file_name, std::string_view image,
                        platform::Target target) {
  // "NGINX.EXE" matches "nginx.exe" only on Windows.
  if (target != platform::Target::Windows) return file_name == image;
  return file_name.size() == image.size() &&
         std::equal(file_name.begin(), file_name.end(), image.begin(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::vector<platform::ProcessRef> own_processes_named(const platform::ProcessTable& table,
                                                      const fs::path& home,
                                                      std::string_view image) {
  std::vector<platform::ProcessRef> found;
  const PathWithin in_home(home);
  for (const platform::ProcessInfo& process : table.processes()) {
    if (process.exe.empty()) continue;  // unreadable: never counts as ours
    if (!image_name_matches(process.exe.filename().native(), image)) continue;
    if (!in_home(process.exe)) continue;
    found.push_back({process.pid, process.exe});
  }
  return found;
}

AppError log_tail_message(std::string_view service, std::string_view message,
                          const std::vector<fs::path>& logs) {
  for (const fs::path& log : logs) {
    const auto text = read_text_file(log);
    // A log that cannot be read or is not UTF-8 is skipped, and the next one in the list is tried.
    if (!text || !is_valid_utf8(*text)) continue;
    const std::string tail = join_last_lines(*text, kLogTailLines);
    // A log with nothing to quote also passes to the next; for example, with an empty error.log,
    // the tail of the second log is used.
    if (tail.empty()) continue;
    return AppError::service_failed(std::string(service),
                                    fmt::format("{}. Günlük: {}", message, tail));
  }
  return AppError::service_failed(std::string(service), std::string(message));
}

std::vector<platform::ProcessRef> nginx_workers(AppState& state, const fs::path& prefix) {
  const auto text = read_text_file(nginx_pid_file(prefix));
  // A missing or unparsable pid file gives no master, and no process is excluded.
  const std::optional<std::uint32_t> master = text ? parse_pid_file(*text) : std::nullopt;
  auto table = procs_lock(state);
  if (!table) return {};
  (*table)->refresh();
  std::vector<platform::ProcessRef> workers =
      own_processes_named(**table, state.paths.home, platform::exe_name("nginx"));
  std::erase_if(workers, [&](const platform::ProcessRef& process) {
    // Comparing with an empty optional is always false, so without a master nothing is erased.
    return static_cast<std::uint32_t>(process.pid) == master;
  });
  return workers;
}

std::vector<std::uint32_t> nginx_pids(AppState& state, const fs::path& prefix) {
  std::vector<std::uint32_t> pids;
  for (const platform::ProcessRef& process : nginx_workers(state, prefix))
    pids.push_back(static_cast<std::uint32_t>(process.pid));
  return pids;
}

std::size_t kill_image(AppState& state, std::string_view image) {
  auto table = procs_lock(state);
  if (!table) return 0;
  (*table)->refresh();
  const auto targets = own_processes_named(**table, state.paths.home, image);
  // This waits up to kKillWait for the targets to end.
  platform::kill_processes(targets, kKillWait);
  // The count is of processes found, not of processes confirmed gone.
  return targets.size();
}

void kill_nginx_and_workers(AppState& state) {
  // One read of the process table for both: nginx first, then the workers.
  auto table = procs_lock(state);
  if (!table) return;
  (*table)->refresh();
  // nginx processes come first in the target list, and the php-cgi workers follow.
  std::vector<platform::ProcessRef> targets =
      own_processes_named(**table, state.paths.home, platform::exe_name("nginx"));
  const auto workers =
      own_processes_named(**table, state.paths.home, platform::exe_name("php-cgi"));
  targets.insert(targets.end(), workers.begin(), workers.end());
  platform::kill_processes(targets, kKillWait);
}

}  // namespace velnar
