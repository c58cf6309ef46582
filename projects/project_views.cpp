/*
 * Builds the project view shown by the interface. It combines a stored row with live state:
 * running processes, the site address, the PHP build actually in use, and whether the root folder
 * exists. It then serializes that view to JSON. The list and get commands read the installed
 * components once and reuse them for every project in the reply.
 */
#include "projects/project_views.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/service_rows.hpp"

namespace velnar {

ProjectView build_project_view(AppState& state, const std::vector<InstalledComponent>& installed,
                               const Project& project) {
  ProjectView view;
  view.project = project;
  // The whole process table is read for each project and filtered by id; the copies are moved into
  // the view.
  for (ProcessInfo& info : list_managed_processes(state.project_processes)) {
    if (info.project_id == project.id) view.processes.push_back(std::move(info));
  }
  view.url = project_site_url(state, project);
  if (const InstalledComponent* php = project_php(state, installed, project)) {
    view.php_effective = php->version;
  }
  std::error_code ec;
  // The error_code overload turns a missing or unreadable folder into false instead of throwing.
  view.root_exists = std::filesystem::is_directory(project.root_path, ec);
  return view;
}

nlohmann::ordered_json serialize_project_view(const ProjectView& view) {
  // The view's keys are appended after serialize_project's own, so the row's keys come first.
  nlohmann::ordered_json out = serialize_project(view.project);
  out["url"] = view.url;
  out["phpEffective"] =
      view.php_effective ? nlohmann::ordered_json(*view.php_effective) : nlohmann::ordered_json();
  out["rootExists"] = view.root_exists;
  nlohmann::ordered_json processes = nlohmann::ordered_json::array();
  for (const ProcessInfo& info : view.processes)
    processes.push_back(serialize_process_info(info));
  out["processes"] = std::move(processes);
  return out;
}

Result<std::string> new_project_url(AppState& state, std::string_view name, bool https) {
  // A throwaway Project with only a domain and the HTTPS flag set, enough for project_url. The
  // name is not validated here.
  Project project;
  project.domain = fmt::format("{}.test", name);
  project.https_enabled = https;
  // Both ports are read even when https is false, and a failure of either fails the call.
  const std::uint16_t web = TRY(service_port(state, ServiceId::Nginx));
  const std::uint16_t secure = TRY(nginx_https_port(state));
  std::string url = project_url(project, web, secure);
  // Every trailing "/" is stripped, one at a time.
  while (url.ends_with('/'))
    url.pop_back();
  return url;
}

Result<nlohmann::ordered_json> list_projects(AppState& state) {
  const auto installed = list_installed_components(state.paths.bin);
  const auto projects = TRY(load_projects(state));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Project& project : projects)
    out.push_back(serialize_project_view(build_project_view(state, installed, project)));
  return out;
}

Result<nlohmann::ordered_json> get_project(AppState& state, std::int64_t id) {
  const auto installed = list_installed_components(state.paths.bin);
  // The lock is confined to this lambda and released before build_project_view, which takes its
  // own locks.
  Project project = TRY([&]() -> Result<Project> {
    auto db = TRY(db_lock(state));
    return load_project(*db, id);
  }());
  return serialize_project_view(build_project_view(state, installed, project));
}

}  // namespace velnar
