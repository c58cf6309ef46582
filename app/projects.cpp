/*
 * Reads project rows from the projects table into Project records, and turns a record into its
 * JSON object, its log paths and its address. load_projects and load_project both run a query
 * headed by kProjectColumns and map each row through project_from_row. load_projects and
 * count_projects take the database lock themselves, while load_project uses a connection its
 * caller already holds.
 */
#include "app/projects.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace velnar {

Result<Project> project_from_row(const Row& row) {
  Project p;
  const std::string kind = TRY(row.get<std::string>("kind"));
  p.root_path = TRY(row.get<std::string>("root_path"));
  p.web_root = TRY(row.get<std::string>("web_root"));
  p.id = TRY(row.get<std::int64_t>("id"));
  p.name = TRY(row.get<std::string>("name"));
  // Any other text reads as a plain PHP project.
  p.kind = enum_from_text<ProjectKind>(kind).value_or(ProjectKind::Php);
  p.domain = TRY(row.get<std::string>("domain"));
  p.php_version = TRY(row.get<std::optional<std::string>>("php_version"));
  // Only the stored 1 counts as on; any other integer reads as off.
  p.https_enabled = TRY(row.get<std::int64_t>("https_enabled")) == 1;
  p.db_name = TRY(row.get<std::optional<std::string>>("db_name"));
  p.node_version = TRY(row.get<std::optional<std::string>>("node_version"));
  p.created_at = TRY(row.get<std::string>("created_at"));
  return p;
}

Result<std::vector<Project>> load_projects(AppState& state) {
  auto db = TRY(db_lock(state));
  return db->query_rows(fmt::format("{} ORDER BY name", kProjectColumns), project_from_row);
}

Result<std::uint64_t> count_projects(AppState& state) {
  auto db = TRY(db_lock(state));
  const auto count = TRY(db->query_one<std::int64_t>("SELECT COUNT(*) FROM projects"));
  // COUNT(*) is never negative, so the cast to unsigned keeps the value.
  return static_cast<std::uint64_t>(count);
}

Result<Project> load_project(Db& db, std::int64_t id) {
  std::optional<Project> project =
      TRY(db.query_row(fmt::format("{} WHERE id = ?1", kProjectColumns), project_from_row, id));
  // query_row answers no value when no row has the id, and that becomes the NotFound error.
  if (!project) return fail(project_not_found(id));
  return std::move(*project);
}

AppError project_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("proje #{}", id));
}

nlohmann::ordered_json serialize_project(const Project& p) {
  const auto optional_text = [](const std::optional<std::string>& v) {
    // An absent value becomes JSON null rather than leaving the key out, so every key is always
    // present.
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["kind"] = std::string(enum_text(p.kind));
  out["rootPath"] = p.root_path.string();
  out["webRoot"] = p.web_root.string();
  out["domain"] = p.domain;
  out["phpVersion"] = optional_text(p.php_version);
  out["https"] = p.https_enabled;
  out["dbName"] = optional_text(p.db_name);
  out["nodeVersion"] = optional_text(p.node_version);
  out["createdAt"] = p.created_at;
  return out;
}

std::filesystem::path site_error_log_path(const std::filesystem::path& logs,
                                          std::string_view project_name) {
  // A project named "shop" gets <logs>/sites/shop-error.log; the name is used as it is.
  return logs / "sites" / fmt::format("{}-error.log", project_name);
}

std::optional<std::filesystem::path> framework_log_candidates(const Project& project) {
  switch (project.kind) {
    case ProjectKind::Wordpress:
      return project.root_path / "wp-content" / "debug.log";
    case ProjectKind::Laravel:
      return project.root_path / "storage" / "logs" / "laravel.log";
    case ProjectKind::Php:
      break;
  }
  return std::nullopt;
}

std::string project_url(const Project& project, std::uint16_t web_port, std::uint16_t https_port) {
  if (project.https_enabled) {
    if (https_port == 443) return fmt::format("https://{}/", project.domain);
    return fmt::format("https://{}:{}/", project.domain, https_port);
  }
  if (web_port == 80) return fmt::format("http://{}/", project.domain);
  return fmt::format("http://{}:{}/", project.domain, web_port);
}

}  // namespace velnar
