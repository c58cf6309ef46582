/*
 * Keeps a project's long-running processes in a locked table keyed by project id and kind text,
 * one entry per key. start_process_blocking loads the project and maps the kind text to a
 * ProcessKind. It builds the command through project_artisan or npm_command, and
 * start_managed_process spawns it with both streams going to one appended log. A second project
 * lookup afterwards stops the new entry if the project has vanished meanwhile. Listing polls each
 * child without blocking, and stopping or draining takes entries out of the table before their
 * trees are killed.
 */
#include "tools/project_processes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/projects.hpp"
#include "components/node.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "tools/project_tools.hpp"
#include "tools/runner.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAlreadyRunning = "bu süreç zaten çalışıyor";
constexpr std::string_view kUnknownProcess = "bilinmeyen süreç: {}";
constexpr std::string_view kStartedDetail = "{} · {}";

// The command of a kind: its tool's command with the kind's arguments appended.
Result<ToolCommand> process_command(AppState& state, const Project& project, ProcessKind kind) {
  // Each case passes the resolver's error on unchanged. The two artisan kinds fail for a project
  // that is not Laravel, through project_artisan; Vite gets no kind check here.
  switch (kind) {
    case ProcessKind::Queue:
      return with_args(TRY(project_artisan(state, project)), {"queue:work", "--tries=1"});
    case ProcessKind::Schedule:
      return with_args(TRY(project_artisan(state, project)), {"schedule:work"});
    case ProcessKind::Vite:
      return with_args(TRY(npm_command(state.paths, project)), {"run", "dev"});
  }
  // Every enumerator returns above, so only a value outside the enum could reach this.
  std::unreachable();
}

}  // namespace

nlohmann::ordered_json serialize_process_info(const ProcessInfo& info) {
  nlohmann::ordered_json json;
  json["projectId"] = info.project_id;
  json["kind"] = info.kind;
  json["command"] = info.command;
  json["running"] = info.running;
  // An absent code becomes JSON null rather than a missing key, so every object carries all seven
  // keys.
  json["exitCode"] = info.exit_code ? nlohmann::ordered_json(*info.exit_code) : nullptr;
  json["uptimeSecs"] = info.uptime_secs;
  json["log"] = path_text(info.log);
  return json;
}

// For example, project 7 and kind "queue" give "7:queue". Kinds are compared as text, so different
// letter case would make different keys.
std::string process_key(std::int64_t project_id, std::string_view kind) {
  return fmt::format("{}:{}", project_id, kind);
}

fs::path project_process_log(const fs::path& logs, std::string_view project_name,
                             std::string_view kind) {
  return logs / "projects" / project_name / (std::string(kind) + ".log");
}

ProcessInfo process_info_of(ManagedProcess& entry) {
  // The snapshot starts as running, with no code and zero uptime. Only a successful query that
  // reports an ended child changes that, so a failed query leaves it running.
  ProcessInfo info{entry.project_id, entry.kind, entry.command, true, std::nullopt, 0, entry.log};
  if (const auto status = entry.child.try_wait(); status && *status) {
    info.running = false;
    info.exit_code = (*status)->shell_code();
  }
  const auto age = std::chrono::steady_clock::now() - entry.started;
  // A zero or negative age leaves uptime at 0. The cast truncates, so 1.9 s reports 1. Since
  // `started` never changes, uptime keeps growing after the end.
  if (age.count() > 0) {
    info.uptime_secs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count());
  }
  return info;
}

void sort_processes(std::vector<ProcessInfo>& list) {
  std::sort(list.begin(), list.end(), [](const ProcessInfo& a, const ProcessInfo& b) {
    // Ordering is by id first, then by kind compared as std::string. For example, (3, "vite")
    // comes before (4, "queue"), which comes before (4, "schedule").
    return std::tie(a.project_id, a.kind) < std::tie(b.project_id, b.kind);
  });
}

std::vector<ProcessInfo> list_managed_processes(Mutex<ProjectProcessTable>& table) {
  std::vector<ProcessInfo> list;
  auto entries = table.lock();
  // A poisoned lock gives an empty list instead of an error.
  if (!entries) return list;
  list.reserve((*entries)->size());
  for (auto& [key, entry] : **entries)
    list.push_back(process_info_of(entry));
  sort_processes(list);
  return list;
}

Status start_managed_process(Mutex<ProjectProcessTable>& table, std::int64_t project_id,
                             std::string_view kind, const ToolCommand& command,
                             const fs::path& log) {
  // The guard lives until return, across the spawn and the insert, so two starts of one key run
  // one after the other.
  auto entries = TRY(table.lock_or(kProcessListPoisoned));
  const std::string key = process_key(project_id, kind);
  if (const auto found = entries->find(key); found != entries->end()) {
    // An error from the query gives Io, and an empty status (still running) refuses the start. An
    // ended child falls through and is replaced below.
    const auto status = found->second.child.try_wait();
    if (!status) return fail(AppError::io(status.error()));
    if (!*status) return fail(AppError::invalid_input(std::string(kAlreadyRunning)));
  }

  std::error_code ec;
  // A folder that already exists is no error.
  fs::create_directories(log.parent_path(), ec);
  if (ec) return fail(AppError::io(ec, log.parent_path()));
  // Opened here, not by the launcher: a log that cannot be opened is a file error, not a failed
  // start. Both streams share the one open file, so their lines stay in the order written.
  const auto file = platform::open_write(log, {.append = true});
  if (!file) return fail(AppError::io(file.error(), log));
  platform::SpawnRequest request = spawn_request(command);
  request.out = platform::Redirect::descriptor(*file);
  request.err = platform::Redirect::same_as_out();
  auto child = platform::spawn(request);
  // The table is untouched on this path. The log folder made above stays.
  if (!child) return fail(start_failed(command, child.error()));

  ManagedProcess entry{std::move(*child),        project_id, std::string(kind),
                       command_display(command), log,        std::chrono::steady_clock::now()};
  // An ended entry of the same key is dropped here; dropping reaps it.
  entries->insert_or_assign(key, std::move(entry));
  return ok();
}

Status stop_managed_process(Mutex<ProjectProcessTable>& table, std::int64_t project_id,
                            std::string_view kind) {
  auto entries = TRY(table.lock_or(kProcessListPoisoned));
  // Extracting removes the entry before the kill, so the entry is gone even if killing fails.
  auto node = entries->extract(process_key(project_id, kind));
  if (node.empty()) return ok();
  platform::kill_process_tree(node.mapped().child);
  return ok();
}

void kill_started_processes(Mutex<ProjectProcessTable>& table) {
  auto entries = table.lock();
  if (!entries) return;
  ProjectProcessTable taken;
  // Swapping empties the table at once. The kills below still run under the lock, since the guard
  // lives until return.
  taken.swap(**entries);
  for (auto& [key, entry] : taken)
    platform::kill_process_tree(entry.child, false);
}

Status start_process_blocking(AppState& state, std::int64_t id, std::string_view kind) {
  Project project;
  {
    // This block scope releases the database lock before the table lock is taken.
    auto db = TRY(db_lock(state));
    project = TRY(load_project(*db, id));
  }
  // The match is exact, so "Queue" or " queue" fails.
  const auto process_kind = enum_from_text<ProcessKind>(kind);
  if (!process_kind) {
    return fail(AppError::invalid_input(fmt::format(fmt::runtime(kUnknownProcess), kind)));
  }
  const ToolCommand command = TRY(process_command(state, project, *process_kind));
  // The kind text matched exactly, so the log is named after it, e.g. queue.log.
  const fs::path log = project_process_log(state.paths.logs, project.name, kind);
  TRY(start_managed_process(state.project_processes, project.id, kind, command, log));
  // The project may have been removed since its row was read; its removal stops what it finds in
  // the table after the row is gone, so a start it did not see stops here and says so.
  if (auto row = [&]() -> Status {
        auto db = TRY(db_lock(state));
        TRY(load_project(*db, id));
        return ok();
      }();
      !row && row.error().get<err::NotFound>()) {
    (void)stop_managed_process(state.project_processes, project.id, kind);
    return fail(row.error());
  }
  log_event(state, EventLevel::Info, event_source::kProjects, event_code::kProcessStarted,
            fmt::format(fmt::runtime(kStartedDetail), project.name, kind));
  return ok();
}

}  // namespace velnar
