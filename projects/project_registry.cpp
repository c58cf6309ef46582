#include "projects/project_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/events.hpp"
#include "app/service_rows.hpp"
#include "components/runtimes.hpp"
#include "projects/folder_inspection.hpp"
#include "projects/hosts_sync.hpp"
#include "services/config.hpp"
#include "services/config_sync.hpp"
#include "services/nginx_conf.hpp"
#include "services/operations.hpp"
#include "tools/project_processes.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxProjectName = 63;
constexpr std::array<std::string_view, 4> kAddRequestFields = {"root", "name", "phpVersion",
                                                               "https"};

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

// A relative folder would be served from whatever working folder the program has later on.
Result<fs::path> absolute_folder(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(AppError::io(ec, path));
  return absolute;
}

}  // namespace

ArgResult<AddRequest> JsonArg<AddRequest>::read(const nlohmann::json& value) {
  const auto record = TRY_READ(RecordReader::open(value, "AddRequest", kAddRequestFields));
  AddRequest request;
  request.root = TRY_READ(record.field<fs::path>("root"));
  request.name = TRY_READ(record.optional_field<std::string>("name"));
  request.php_version = TRY_READ(record.optional_field<std::string>("phpVersion"));
  request.https = TRY_READ(record.field<bool>("https"));
  return request;
}

nlohmann::ordered_json serialize_project_created(const ProjectCreated& created) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["project"] = serialize_project(created.project);
  out["url"] = created.url;
  out["adminUser"] = optional_json(created.admin_user);
  out["adminPassword"] = optional_json(created.admin_password);
  out["hostsError"] = optional_json(created.hosts_error);
  return out;
}

Status validate_project_name(std::string_view name) {
  const bool plain = std::ranges::all_of(
      name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  if (name.empty() || name.size() > kMaxProjectName || !plain || name.front() == '-' ||
      name.back() == '-') {
    return fail(AppError::invalid_input(
        "proje adı küçük harf, rakam ve tire içerebilir (1–63 karakter, tireyle başlayıp "
        "bitemez)"));
  }
  if (is_reserved_project_name(name)) {
    return fail(
        AppError::invalid_input(fmt::format("'{}' adı Velnar tarafından kullanılıyor", name)));
  }
  return ok();
}

Result<Project> register_project(AppState& state, const NewProject& project) {
  Project stored = TRY([&]() -> Result<Project> {
    auto db = TRY(db_lock(state));
    TRY(validate_project_name(project.name));
    const std::string root = project.root.string();
    const auto existing = TRY(db->query_value<std::string>(
        "SELECT name FROM projects WHERE name = ?1 OR lower(root_path) = lower(?2)", project.name,
        root));
    if (existing) {
      return fail(
          AppError::invalid_input(fmt::format("bu ad veya klasör zaten kayıtlı: {}", *existing)));
    }
    TRY(db->execute(
        "INSERT INTO projects (name, kind, root_path, web_root, domain, php_version, "
        "https_enabled, db_name)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        project.name, enum_text(project.kind), root, project.web_root.string(),
        fmt::format("{}.test", project.name), project.php_version, project.https, project.db_name));
    return load_project(*db, db->last_insert_rowid());
  }());
  log_event(state, EventLevel::Info, "projects", "project_added", stored.name);
  return stored;
}

std::optional<std::string> sync_hosts_and_config(AppState& state) {
  const auto projects = load_projects(state);
  if (!projects) return projects.error().message();
  std::vector<std::string> domains;
  domains.reserve(projects->size());
  for (const Project& project : *projects)
    domains.push_back(project.domain);
  std::vector<std::string> problems;
  // A hosts file that could not be written keeps nothing from nginx: the site is served at once
  // for whoever reaches the name (and the hosts step can be repeated on its own).
  if (auto hosts = sync_hosts_file(domains, state.paths.app_data); !hosts) {
    problems.push_back(hosts.error().message());
  }
  if (auto applied = apply_config(state); !applied) problems.push_back(applied.error().message());
  for (std::string& left_out : left_out_sites(state.paths, *projects))
    problems.push_back(std::move(left_out));
  if (problems.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& problem : problems)
    joined += (joined.empty() ? "" : " | ") + problem;
  return joined;
}

Result<ProjectCreated> add_project_blocking(AppState& state, const AddRequest& request) {
  const fs::path root = TRY(absolute_folder(request.root));
  const auto inspection = TRY(inspect_project_folder(root));
  // Refused here, before anything is stored: once stored, a folder the writer refuses would make
  // every later regeneration fail, for all projects.
  TRY(check_web_root(inspection.web_root, host_config_target()));
  const auto installed = list_installed_components(state.paths.bin);
  if (request.php_version) TRY(resolve_project_php(state, installed, request.php_version));

  NewProject project;
  project.name = request.name.value_or(inspection.suggested_name);
  project.root = root;
  project.web_root = inspection.web_root;
  project.php_version = request.php_version;
  project.https = request.https;
  project.kind = inspection.kind;
  ProjectCreated created;
  created.project = TRY(register_project(state, project));

  created.hosts_error = sync_hosts_and_config(state);
  created.url = project_site_url(state, created.project);
  return created;
}

namespace {

void stop_project_processes(AppState& state, std::int64_t id) {
  std::vector<std::string> kinds;
  if (auto table = state.project_processes.lock()) {
    for (const auto& [key, entry] : **table) {
      if (entry.project_id == id) kinds.push_back(entry.kind);
    }
  }
  for (const std::string& kind : kinds)
    (void)stop_managed_process(state.project_processes, id, kind);
}

}  // namespace

Result<std::optional<std::string>> remove_project_blocking(AppState& state, std::int64_t id) {
  const Project project = TRY([&]() -> Result<Project> {
    auto db = TRY(db_lock(state));
    return load_project(*db, id);
  }());

  stop_project_processes(state, id);

  // The certificate and the site file go under the same hold of the lock as the row: a command
  // that made them from the row read before looks under that lock whether the row is still there
  // (remove_files_if_removed), so they never outlive the project, and no project registered again
  // under the name can have made its own meanwhile.
  TRY([&]() -> Status {
    auto db = TRY(db_lock(state));
    TRY(db->execute("DELETE FROM projects WHERE id = ?1", id));
    remove_project_files(state.paths, project);
    return ok();
  }());
  // A start that read the row before it went may have put its process in the table since: with
  // the row gone, either it is found here or that start finds the row missing and stops it.
  stop_project_processes(state, id);
  log_event(state, EventLevel::Info, "projects", "project_removed", project.name);

  return sync_hosts_and_config(state);
}

}  // namespace velnar
