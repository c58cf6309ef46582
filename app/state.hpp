#pragma once
// The application state shared by every command, background thread and the tray: the resolved
// folders, the start time, the one database connection, the process-information table, the table
// of running project processes, the operation lock and the package index's kept answers, each
// behind its own poisonable mutex (app/sync.hpp). None of the locks is re-entrant: code that holds
// one must not call anything that takes the same lock again (holding the database lock, use the
// connection-level functions query_setting, upsert_setting, insert_event, never get_setting,
// set_setting or log_event).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/db.hpp"
#include "app/error.hpp"
#include "app/managed_process.hpp"
#include "app/paths.hpp"
#include "app/sync.hpp"
#include "platform/process_table.hpp"

namespace velnar {

using ProjectProcessTable = std::unordered_map<std::string, ManagedProcess>;
using DbGuard = MutexGuard<Db>;

// What the distribution's package tools answered, kept while the files they read stay as they
// were (components/package_index.hpp keys, fills and reads it).
struct KeptIndexAnswers {
  // The state of those files the outputs were read in; none while nothing is kept.
  std::optional<std::string> stamp;
  // Each command line's output.
  std::map<std::string, std::string> outputs;
};

struct AppState {
  AppState(Paths home_paths, Db database, std::string start_time)
      : paths(std::move(home_paths)), started_at(std::move(start_time)), db(std::move(database)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Paths paths;
  // Local start time "dd.mm.YYYY HH:MM"; empty when it could not be read.
  std::string started_at;
  Mutex<ProjectProcessTable> project_processes;
  Mutex<Db> db;
  // Created empty; its users refresh it under the lock when they need fresh data.
  Mutex<platform::ProcessTable> procs;
  // Held for the whole of one long operation (service actions, configuration regeneration,
  // installation, runtime changes).
  Mutex<void> op_lock;
  // Held for the whole of one package index query, so that a caller arriving meanwhile waits for
  // its answers instead of asking apt a second time.
  Mutex<KeptIndexAnswers> package_index;
};

// Builds the state from the resolved paths and the open, migrated connection; reads the start
// time on that connection first. Never fails.
std::unique_ptr<AppState> build_app_state(Paths paths, Db db);

// Exclusive access to the one database connection, or Internal "veritabanı kilidi
// kullanılamıyor" when the lock is poisoned. Blocks while another thread holds it.
[[nodiscard]] Result<DbGuard> db_lock(AppState& state);

// The local date and time "YYYYmmdd-HHMMSS" for file names (dumps, reports), as the database's
// localtime modifier gives it; "0" when the lock or the query fails.
std::string local_timestamp(AppState& state);

}  // namespace velnar
