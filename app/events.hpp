#pragma once
// The event log: what happened (services started, projects added, updates found), stored with a
// level, a source word, a language-independent code and a short detail in which secret-like
// values are masked. Recording an event never fails the operation that records it. The log is cut
// to its newest kEventsKept entries at every start.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db.hpp"
#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/state.hpp"

namespace velnar {

enum class EventLevel { Info, Warn, Error };
template <>
struct EnumTexts<EventLevel> {
  static constexpr EnumText<EventLevel> values[] = {
      {"info", EventLevel::Info}, {"warn", EventLevel::Warn}, {"error", EventLevel::Error}};
};

namespace event_source {
inline constexpr std::string_view kApp = "app";
inline constexpr std::string_view kNginx = "nginx";
inline constexpr std::string_view kMariadb = "mariadb";
inline constexpr std::string_view kPhp = "php";
inline constexpr std::string_view kInstaller = "installer";
inline constexpr std::string_view kRuntimes = "runtimes";
inline constexpr std::string_view kDatabase = "database";
inline constexpr std::string_view kProjects = "projects";
inline constexpr std::string_view kTls = "tls";
inline constexpr std::string_view kUpdater = "updater";
inline constexpr std::string_view kTray = "tray";
}  // namespace event_source

// The codes the interface translates; the comment gives the detail each carries.
namespace event_code {
inline constexpr std::string_view kAppStarted = "app_started";                   // "v{version}"
inline constexpr std::string_view kAppDatabaseDamaged = "app_database_damaged";  // damaged copy
inline constexpr std::string_view kServiceStarted = "service_started";           // versions
inline constexpr std::string_view kServiceStopped = "service_stopped";           // none
inline constexpr std::string_view kServiceKilled = "service_killed";             // none
inline constexpr std::string_view kServiceFailed = "service_failed";             // error text
inline constexpr std::string_view kDbInitialized = "db_initialized";             // data folder
inline constexpr std::string_view kNginxReloaded = "nginx_reloaded";             // none
inline constexpr std::string_view kPhpWorkerRestarted = "php_worker_restarted";  // "PHP {v} · {n}"
inline constexpr std::string_view kPhpPoolMoved = "php_pool_moved";  // "PHP {v} · {first}–{last}"
inline constexpr std::string_view kConfigSyncFailed = "config_sync_failed";  // error text
inline constexpr std::string_view kSiteLeftOut = "site_left_out";  // "'{project}' ...: {refusal}"
inline constexpr std::string_view kPortChanged = "port_changed";   // the new port
inline constexpr std::string_view kPhpSettingsChanged = "php_settings_changed";  // none
inline constexpr std::string_view kPhpDefaultChanged = "php_default_changed";    // version
inline constexpr std::string_view kRuntimeRemoved = "runtime_removed";      // "{kind} {version}"
inline constexpr std::string_view kPackageInstalled = "package_installed";  // "{kind} {version}"
inline constexpr std::string_view kInstallFailed = "install_failed";  // "{kind} {version}: {error}"
inline constexpr std::string_view kProjectAdded = "project_added";    // project name
inline constexpr std::string_view kProjectRemoved = "project_removed";      // project name
inline constexpr std::string_view kHttpsEnabled = "https_enabled";          // project name
inline constexpr std::string_view kHttpsDisabled = "https_disabled";        // project name
inline constexpr std::string_view kCaTrusted = "ca_trusted";                // none
inline constexpr std::string_view kCaUntrusted = "ca_untrusted";            // none
inline constexpr std::string_view kProcessStarted = "process_started";      // "{project} · {kind}"
inline constexpr std::string_view kCommandRun = "command_run";              // "{project} · {line}"
inline constexpr std::string_view kDatabaseCreated = "database_created";    // database name
inline constexpr std::string_view kDatabaseDropped = "database_dropped";    // database name
inline constexpr std::string_view kDatabaseImported = "database_imported";  // "{db} ← {file}"
inline constexpr std::string_view kDatabaseExported = "database_exported";  // dump file path
inline constexpr std::string_view kUpdateAvailable = "update_available";    // new version
inline constexpr std::string_view kUpdateInstalling = "update_installing";  // version
inline constexpr std::string_view kUpdateFailed = "update_failed";          // error text
inline constexpr std::string_view kAutostartEnabled = "autostart_enabled";  // none
inline constexpr std::string_view kAutostartDisabled = "autostart_disabled";  // none
}  // namespace event_code

// How many of the newest events the start-up cut keeps.
inline constexpr std::int64_t kEventsKept = 5000;

// One row of the log as read back.
struct Event {
  std::int64_t id = 0;
  std::string created_at;  // UTC "YYYY-MM-DD HH:MM:SS" as stored
  std::string level;       // as stored, not parsed
  std::string source;
  std::string code;
  std::optional<std::string> detail;
};

// The masked copy of a text: the value after a secret-like keyword (password, passwd, pwd,
// secret, token, api_key, apikey, pass; any letter case, also inside longer words) followed by ":"
// or "=", the value after such a keyword ending a command-line option and a blank ("--password
// x"), the value glued to "-p" in a command line of MariaDB's or MySQL's clients (mariadb, mysql,
// their dump and admin programs; other programs' "-p..." options are left alone), and the password
// of "scheme://user:password@" addresses become "****". Quoted values keep their quotes. Also used
// for health reports and the display of command lines.
std::string redact_secrets(std::string_view text);

// On a connection the caller holds: inserts one row, the detail masked (none is stored as NULL).
[[nodiscard]] Status insert_event(Db& db, EventLevel level, std::string_view source,
                                  std::string_view code, std::optional<std::string_view> detail);

// Takes the database lock for one insert; every failure is dropped. Must not be called while the
// caller holds the database lock.
void log_event(AppState& state, EventLevel level, std::string_view source, std::string_view code,
               std::optional<std::string_view> detail);

// Reads id, created_at, level, source, code and detail by position.
[[nodiscard]] Result<Event> event_from_row(const Row& row);

// Deletes everything but the newest kEventsKept events (by id).
[[nodiscard]] Status prune_events(Db& db);

// The newest `limit` events, newest first, on a connection the caller holds. The first unreadable
// row fails the whole read.
[[nodiscard]] Result<std::vector<Event>> query_recent_events(Db& db, std::int64_t limit);
// The same under the database lock (Internal when it is poisoned).
[[nodiscard]] Result<std::vector<Event>> load_recent_events(AppState& state, std::int64_t limit);

// {id, createdAt, level, source, code, detail}; detail null when absent.
nlohmann::ordered_json serialize_event(const Event& event);

}  // namespace velnar
