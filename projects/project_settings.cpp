#include "projects/project_settings.hpp"

#include <algorithm>
#include <filesystem>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/projects.hpp"
#include "components/runtimes.hpp"
#include "services/config.hpp"
#include "services/config_sync.hpp"
#include "services/nginx_conf.hpp"
#include "services/operations.hpp"
#include "services/tls.hpp"
#include "tools/mariadb_access.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// One UPDATE of a project column with ?1 the id and ?2 the value.
template <class T>
Status update_column(AppState& state, std::string_view sql, std::int64_t id, const T& value) {
  auto db = TRY(db_lock(state));
  TRY(db->execute(sql, id, value));
  return ok();
}

}  // namespace

Status set_project_php(AppState& state, std::int64_t id,
                       const std::optional<std::string>& version) {
  if (version) {
    const auto installed = list_installed_components(state.paths.bin);
    const auto usable = installed_php_versions(installed);
    const bool found = std::ranges::any_of(
        usable, [&](const InstalledComponent* php) { return php->version == *version; });
    if (!found) return fail(AppError::not_installed("PHP " + *version));
  }
  TRY(update_column(
      state, "UPDATE projects SET php_version = ?2, updated_at = datetime('now') WHERE id = ?1", id,
      version));
  return apply_config(state);
}

Status set_project_node(AppState& state, std::int64_t id,
                        const std::optional<std::string>& version) {
  return update_column(
      state, "UPDATE projects SET node_version = ?2, updated_at = datetime('now') WHERE id = ?1",
      id, version);
}

Status set_project_web_root(AppState& state, std::int64_t id, const std::string& web_root) {
  // Stored absolute: a relative folder would later be served from whatever working folder the
  // program then has.
  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(web_root), ec);
  if (ec || !fs::is_directory(folder, ec)) return fail(AppError::not_found(web_root));
  // Refused before it is stored: the writer renders every site first, so one root it refuses
  // would fail every later regeneration, for every project.
  TRY(check_web_root(folder, host_config_target()));
  TRY(update_column(state,
                    "UPDATE projects SET web_root = ?2, updated_at = datetime('now') WHERE id = ?1",
                    id, folder.string()));
  return apply_config(state);
}

Status set_project_db(AppState& state, std::int64_t id, const std::optional<std::string>& db_name) {
  if (db_name) TRY(validate_db_name(*db_name));
  return update_column(
      state, "UPDATE projects SET db_name = ?2, updated_at = datetime('now') WHERE id = ?1", id,
      db_name);
}

Result<bool> update_project_https(Db& db, std::int64_t id, bool enabled) {
  return TRY(db.execute(
             "UPDATE projects SET https_enabled = ?2, updated_at = datetime('now') WHERE id = ?1",
             id, enabled)) > 0;
}

Status set_project_https(AppState& state, std::int64_t id, bool enabled) {
  const Project project = TRY([&]() -> Result<Project> {
    auto db = TRY(db_lock(state));
    return load_project(*db, id);
  }());
  if (enabled) TRY(ensure_site_certificate(state.paths.etc, project.domain));
  const bool stored = TRY([&]() -> Result<bool> {
    auto db = TRY(db_lock(state));
    if (TRY(update_project_https(*db, id, enabled))) return true;
    // Removed while the certificate was made: the removal may have deleted the files before they
    // were written.
    TRY(remove_files_if_removed(*db, state.paths, project));
    return false;
  }());
  if (!stored) return fail(project_not_found(id));
  if (!enabled) remove_site_certificate(state.paths.etc, project.domain);
  log_event(state, EventLevel::Info, "projects", enabled ? "https_enabled" : "https_disabled",
            project.name);
  return apply_config(state);
}

}  // namespace velnar
