#pragma once
// The long-running processes a user starts for a project (a Laravel queue worker, a Laravel
// scheduler, a front-end dev server): started hidden with their output appended to a log of their
// own, kept in the application state's table (at most one per project and kind), listed with
// every project view, stopped on request, and all ended when the application exits. The table
// lock is held while a process is created, while a tree is killed and waited for, and during the
// drain at exit, so two starts of one key cannot race; no other lock is taken while it is held.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/state.hpp"
#include "components/tool_command.hpp"

namespace velnar {

// The process kinds a project can run, matched exactly (letter case and blanks count): the queue
// worker and the scheduler through artisan, the dev server through npm ("run dev").
enum class ProcessKind { Queue, Schedule, Vite };
template <>
struct EnumTexts<ProcessKind> {
  static constexpr EnumText<ProcessKind> values[] = {{"queue", ProcessKind::Queue},
                                                     {"schedule", ProcessKind::Schedule},
                                                     {"vite", ProcessKind::Vite}};
};

// The snapshot of one table entry that the interface sees inside every project view.
struct ProcessInfo {
  std::int64_t project_id = 0;
  std::string kind;
  std::string command;
  bool running = true;                    // also when the status query fails
  std::optional<std::int32_t> exit_code;  // once it has ended: the code, or 128 + the signal
  std::uint64_t uptime_secs = 0;          // since the start, counting on after the end
  std::filesystem::path log;

  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// {projectId, kind, command, running, exitCode, uptimeSecs, log}; exitCode null while running.
nlohmann::ordered_json serialize_process_info(const ProcessInfo& info);

// The table's key: "{project id}:{kind}".
std::string process_key(std::int64_t project_id, std::string_view kind);

// logs/projects/<project name>/<kind>.log
std::filesystem::path project_process_log(const std::filesystem::path& logs,
                                          std::string_view project_name, std::string_view kind);

ProcessInfo process_info_of(ManagedProcess& entry);
// By project id, then kind in byte order.
void sort_processes(std::vector<ProcessInfo>& list);
// Every entry, sorted; empty when the lock is poisoned. Never fails.
std::vector<ProcessInfo> list_managed_processes(Mutex<ProjectProcessTable>& table);

// Starts `command` with both output streams appended to `log` and records it under its key.
// InvalidInput "bu süreç zaten çalışıyor" while the key's process runs (an ended one is replaced);
// Io when the entry's status cannot be read or the log's folder or file cannot be made; Internal
// "{display} başlatılamadı: {system text}" when the start fails; Internal "süreç listesi kilitli"
// when the lock is poisoned. After a failure the table is as it was.
[[nodiscard]] Status start_managed_process(Mutex<ProjectProcessTable>& table,
                                           std::int64_t project_id, std::string_view kind,
                                           const ToolCommand& command,
                                           const std::filesystem::path& log);

// Takes the key's entry out, kills its process tree and waits for the process. A key that is not
// in the table is no error. Internal "süreç listesi kilitli" when the lock is poisoned.
[[nodiscard]] Status stop_managed_process(Mutex<ProjectProcessTable>& table,
                                          std::int64_t project_id, std::string_view kind);

// Empties the table, killing every process tree without waiting. Does nothing when the lock is
// poisoned. For the end of the program and before an update is installed.
void kill_started_processes(Mutex<ProjectProcessTable>& table);

// start_process: loads the project, matches the kind ("queue", "schedule" or "vite", exactly;
// else InvalidInput "bilinmeyen süreç: {kind}"), builds the command through the project's artisan
// or npm (their errors pass unchanged), starts it with its log and records process_started.
[[nodiscard]] Status start_process_blocking(AppState& state, std::int64_t id,
                                            std::string_view kind);

}  // namespace velnar
