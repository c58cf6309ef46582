/*
 * Loads one registered project and either returns the end of one of its logs or hands it to a
 * platform opener, picking the target by exact text. The database lock is held only while the
 * project row is read, so tailing a file or launching a program never blocks other database users.
 * Log selection turns a selector into an optional path. A selector that matches no file is not an
 * error: the result simply has no path. The terminal gets the PHP and Node builds the project is
 * pinned to, falling back to defaults.
 */
#include "projects/project_open.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/opener_error.hpp"
#include "app/path_text.hpp"
#include "app/projects.hpp"
#include "app/service_rows.hpp"
#include "components/runtimes.hpp"
#include "projects/folder_inspection.hpp"
#include "tools/launch.hpp"
#include "tools/log_tail.hpp"
#include "tools/project_processes.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProcessLogPrefix = "process:";

// The lock guard lives only inside this call, so the returned Project is a value that is read
// after the lock is released.
Result<Project> locked_load(AppState& state, std::int64_t id) {
  auto db = TRY(db_lock(state));
  return load_project(*db, id);
}

// The pinned PHP when it is a usable build, else the active one (which may be none).
const InstalledComponent* terminal_php(AppState& state,
                                       const std::vector<InstalledComponent>& installed,
                                       const Project& project) {
  // The pin is matched by exact text against the usable builds only. A pin with no match falls
  // back to the active PHP rather than failing.
  if (project.php_version) {
    for (const InstalledComponent* php : installed_php_versions(installed)) {
      if (php->version == *project.php_version) return php;
    }
  }
  return active_php(state, installed);
}

// The pinned Node when installed, else the first in the list; the project's own version files
// are not read here.
const InstalledComponent* terminal_node(const std::vector<InstalledComponent>& installed,
                                        const Project& project) {
  if (project.node_version) {
    if (const auto* node = find_installed(installed, RuntimeKind::Node, *project.node_version)) {
      return node;
    }
  }
  return first_installed(installed, RuntimeKind::Node);
}

}  // namespace

// A missing path is written as JSON null, not as an empty string.
nlohmann::ordered_json serialize_project_log(const ProjectLog& log) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = log.path ? nlohmann::ordered_json(path_text(*log.path)) : nlohmann::ordered_json();
  out["exists"] = log.exists;
  out["text"] = log.text;
  return out;
}

Result<ProjectLog> read_project_log(AppState& state, std::int64_t id, const std::string& which) {
  const Project project = TRY(locked_load(state, id));
  ProjectLog log;
  if (which == "site") {
    log.path = site_error_log_path(state.paths.logs, project.name);
  } else if (which == "framework") {
    log.path = framework_log_candidates(project);
  } else if (which.starts_with(kProcessLogPrefix)) {
    // Everything after the prefix is the kind, compared exactly: "process:x" looks for kind "x".
    const std::string_view kind = std::string_view(which).substr(kProcessLogPrefix.size());
    for (const ProcessInfo& info : list_managed_processes(state.project_processes)) {
      if (info.project_id == id && info.kind == kind) {
        // The first listed process of that kind wins.
        log.path = info.log;
        break;
      }
    }
  } else {
    return fail(AppError::invalid_input(fmt::format("bilinmeyen günlük: {}", which)));
  }
  // With no path the log comes back with exists false and empty text, not as an error.
  if (!log.path) return log;
  log.text = tail_log(*log.path);
  log.exists = exists_as_file(*log.path);
  return log;
}

Result<nlohmann::ordered_json> project_log(AppState& state, std::int64_t id,
                                           const std::string& which) {
  return serialize_project_log(TRY(read_project_log(state, id, which)));
}

Status open_project_blocking(AppState& state, const platform::AppHandle& app, std::int64_t id,
                             const std::string& target) {
  const Project project = TRY(locked_load(state, id));
  // The installed list is read for every target, though only "terminal" uses it.
  const auto installed = list_installed_components(state.paths.bin);
  if (target == "browser") {
    const std::string url = project_site_url(state, project);
    return opened_or_error(app.open_url(url), OpenedThing::Address, url);
  }
  if (target == "folder") {
    return opened_or_error(app.open_path(project.root_path), OpenedThing::Folder,
                           path_text(project.root_path));
  }
  if (target == "editor") return open_in_editor(app, project.root_path);
  if (target == "terminal") {
    return open_terminal(state.paths, project.root_path, project.name,
                         terminal_php(state, installed, project),
                         terminal_node(installed, project));
  }
  // Reached for any target other than the four exact words, including a different letter case.
  return fail(AppError::invalid_input(fmt::format("bilinmeyen hedef: {}", target)));
}

}  // namespace velnar
