// The production command table: the interface's 62 commands, one line each with the command's
// name, how it runs (inline, sync, or as a task on the worker pool), its body and its argument
// keys in reading order. The names are checked distinct when this file compiles.

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "commands/component_commands.hpp"
#include "commands/database_commands.hpp"
#include "commands/desktop_commands.hpp"
#include "commands/doctor_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/inline_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/service_commands.hpp"
#include "commands/tool_commands.hpp"
#include "commands/update_commands.hpp"
#include "components/manifest.hpp"
#include "components/php_settings_view.hpp"
#include "components/runtime_list.hpp"
#include "doctor/doctor.hpp"
#include "projects/ca_trust.hpp"
#include "projects/folder_inspection.hpp"
#include "projects/hosts_commands.hpp"
#include "projects/project_open.hpp"
#include "projects/project_settings.hpp"
#include "projects/project_views.hpp"
#include "desktop/app_info.hpp"
#include "services/overview.hpp"

namespace velnar {

namespace {

// Builds, at compile time, one CommandEntry per interface command from a name literal, a RunMode,
// a pointer to the body and the argument keys in the order of the body's parameters. Bodies taking
// AppState list "state" in its place. A CommandContext parameter takes no key, so open_localhost,
// whose only parameter is the context, lists none, while install_package lists "state", "kind",
// "version". The Dispatcher runs Inline and Sync entries on the calling thread and Async ones as
// worker-pool tasks. opener_mode and kPackageListMode resolve to Async on Linux. command_table
// hands the array to the Dispatcher, which indexes it by name length.
constexpr std::array kCommands = {
    command<"recent_events", RunMode::Inline, &recent_events, "state", "limit">(),
    command<"dismiss_notice", RunMode::Inline, &dismiss_notice, "state", "id">(),
    command<"set_update_auto_check", RunMode::Inline, &set_update_auto_check, "state", "enabled">(),
    command<"set_service_port", RunMode::Inline, &set_service_port, "state", "id", "port">(),
    command<"open_phpmyadmin", opener_mode(RunMode::Inline), &open_phpmyadmin, "state">(),
    command<"get_packages", kPackageListMode, &get_packages, "state">(),
    command<"list_runtimes", kPackageListMode, &list_runtimes, "state">(),
    command<"get_php_settings", RunMode::Sync, &get_php_settings, "state">(),
    command<"get_app_info", RunMode::Sync, &get_app_info_command, "state">(),
    command<"open_known_dir", opener_mode(RunMode::Sync), &open_known_dir_command, "state",
            "which">(),
    command<"open_localhost", opener_mode(RunMode::Sync), &open_localhost>(),
    command<"open_url", opener_mode(RunMode::Sync), &open_url, "url">(),
    command<"get_autostart", RunMode::Sync, &get_autostart>(),
    command<"set_autostart", RunMode::Sync, &set_autostart, "enabled">(),
    command<"update_status", RunMode::Sync, &update_status_command>(),
    command<"get_ui_language", RunMode::Sync, &get_ui_language, "state">(),
    command<"set_ui_language", RunMode::Sync, &set_ui_language, "language">(),
    command<"get_overview", RunMode::Async, &get_overview, "state">(),
    command<"service_action", RunMode::Async, &service_action, "state", "target", "action">(),
    command<"install_package", RunMode::Async, &install_package, "state", "kind", "version">(),
    command<"install_components", RunMode::Async, &install_components, "state">(),
    command<"set_active_php", RunMode::Async, &set_active_php, "state", "version">(),
    command<"remove_runtime", RunMode::Async, &remove_runtime, "state", "kind", "version">(),
    command<"set_php_settings", RunMode::Async, &set_php_settings, "state", "settings">(),
    command<"run_project_command", RunMode::Async, &run_project_command, "state", "id", "tool",
            "line", "taskId">(),
    command<"open_global_terminal", RunMode::Async, &open_global_terminal, "state">(),
    command<"start_process", RunMode::Async, &start_process, "state", "id", "kind">(),
    command<"stop_process", RunMode::Sync, &stop_process, "state", "id", "kind">(),
    command<"get_project", RunMode::Inline, &get_project, "state", "id">(),
    command<"list_projects", RunMode::Sync, &list_projects, "state">(),
    command<"inspect_folder", RunMode::Sync, &inspect_folder, "path">(),
    command<"project_log", RunMode::Sync, &project_log, "state", "id", "which">(),
    command<"add_project", RunMode::Async, &add_project, "state", "request">(),
    command<"remove_project", RunMode::Async, &remove_project, "state", "id">(),
    command<"open_project", RunMode::Async, &open_project, "state", "id", "target">(),
    command<"set_project_php", RunMode::Async, &set_project_php, "state", "id", "version">(),
    command<"set_project_node", RunMode::Async, &set_project_node, "state", "id", "version">(),
    command<"set_project_web_root", RunMode::Async, &set_project_web_root, "state", "id",
            "webRoot">(),
    command<"set_project_db", RunMode::Async, &set_project_db, "state", "id", "dbName">(),
    command<"set_project_https", RunMode::Async, &set_project_https, "state", "id", "enabled">(),
    command<"list_databases", RunMode::Async, &list_databases, "state">(),
    command<"create_database", RunMode::Async, &create_database, "state", "name">(),
    command<"drop_database", RunMode::Async, &drop_database, "state", "name", "confirm">(),
    command<"import_database", RunMode::Async, &import_database, "state", "name", "file">(),
    command<"export_database", RunMode::Async, &export_database, "state", "name">(),
    command<"pick_sql_file", RunMode::Async, &pick_sql_file>(),
    command<"open_backups", opener_mode(RunMode::Sync), &open_backups, "state">(),
    command<"hosts_status", RunMode::Sync, &hosts_status, "state">(),
    command<"sync_hosts", RunMode::Async, &sync_hosts, "state">(),
    command<"ca_status", RunMode::Async, &ca_status, "state">(),
    command<"trust_ca", RunMode::Async, &trust_ca, "state">(),
    command<"untrust_ca", RunMode::Async, &untrust_ca, "state">(),
    command<"pick_folder", RunMode::Async, &pick_folder>(),
    command<"run_doctor", RunMode::Async, &run_doctor, "state">(),
    command<"write_health_report", RunMode::Async, &write_health_report_command, "state">(),
    command<"check_update", RunMode::Async, &check_update_command>(),
    command<"install_update", RunMode::Async, &install_update_command>(),
    command<"create_project", RunMode::Async, &create_project, "request", "taskId">(),
    command<"wp_search_replace", RunMode::Async, &wp_search_replace, "id", "from", "to", "dryRun",
            "taskId">(),
    command<"set_wp_debug", RunMode::Async, &set_wp_debug, "id", "enabled">(),
    command<"wp_debug_status", RunMode::Async, &wp_debug_status, "id">(),
    command<"wp_login", opener_mode(RunMode::Inline), &wp_login, "state", "id">(),
};
// Fails the build when two entries share a name, before any Dispatcher sees the table. The
// Dispatcher constructor repeats the duplicate check at run time and also checks name lengths,
// which this assertion does not. A name outside kMinCommandName to kMaxCommandName therefore still
// compiles and ends the process only when the table is first indexed. Here the longest name,
// set_update_auto_check, is 21 bytes, and the shortest, such as wp_login and open_url, are 8.
static_assert(command_names_distinct(kCommands));

}  // namespace

// Views the array without copying it. kCommands has static storage, so both the span and the entry
// addresses the Dispatcher keeps in m_by_length stay valid for the whole run. This meets the
// constructor's rule that the table outlive the dispatcher.
std::span<const CommandEntry> command_table() {
  // The std::array converts implicitly to a span of const entries covering all of it, so callers
  // can read the table but not change it.
  return kCommands;
}

}  // namespace velnar
