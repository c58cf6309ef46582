#pragma once
// Registering a folder as a project, removing one, and the step every such change ends with:
// the hosts file's managed block and the server configuration brought to the registered
// projects. The step's failures never undo the change; they come back as a warning text.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/projects.hpp"
#include "app/state.hpp"

namespace velnar {

// What add_project is sent; an array of the four values in this order reads the same.
struct AddRequest {
  std::filesystem::path root;
  std::optional<std::string> name;         // none: the folder's suggested name
  std::optional<std::string> php_version;  // none: follows the active PHP
  bool https = false;
};
template <>
struct JsonArg<AddRequest> {
  static ArgResult<AddRequest> read(const nlohmann::json& value);
};

// What registration stores.
struct NewProject {
  std::string name;
  std::filesystem::path root;
  std::filesystem::path web_root;
  std::optional<std::string> php_version;
  std::optional<std::string> db_name;
  bool https = false;
  ProjectKind kind = ProjectKind::Php;
};

// The reply of adding and of creating a project.
struct ProjectCreated {
  Project project;
  std::string url;
  std::optional<std::string> admin_user;
  std::optional<std::string> admin_password;
  std::optional<std::string> hosts_error;
};

// {project, url, adminUser, adminPassword, hostsError}; nulls written.
nlohmann::ordered_json serialize_project_created(const ProjectCreated& created);

// 1 to 63 bytes of a-z, 0-9 and "-", no "-" at either end, and not a name the system keeps.
[[nodiscard]] Status validate_project_name(std::string_view name);

// The name rule, the duplicate check (same name, or the same folder in any ASCII case) and the
// insert under one hold of the database lock, so two registrations of one folder cannot both
// pass; then project_added. Answers the row as stored.
[[nodiscard]] Result<Project> register_project(AppState& state, const NewProject& project);

// The hosts block brought to every project's domain, then the configuration regenerated and nginx
// reloaded whatever the hosts step did. None when both succeeded and every project is served;
// else the messages of what failed (the hosts step, the regeneration, each project whose site the
// writer leaves out), joined by " | ".
[[nodiscard]] std::optional<std::string> sync_hosts_and_config(AppState& state);

// add_project's work: the folder (made absolute against the working folder) inspected, its web
// root checked against what the configuration writer takes, the PHP pin checked, the row
// registered, then the hosts and configuration step, whose warning is `hostsError`.
[[nodiscard]] Result<ProjectCreated> add_project_blocking(AppState& state,
                                                          const AddRequest& request);

// remove_project's work: the project's processes stopped, its row deleted and with it its site
// certificate and site file, project_removed recorded, then the hosts and configuration step. Null
// when that step succeeded, else its warning; the folder, its database and its logs stay.
[[nodiscard]] Result<std::optional<std::string>> remove_project_blocking(AppState& state,
                                                                         std::int64_t id);

}  // namespace velnar
