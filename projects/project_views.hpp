#pragma once
// The read side of the project registry: the view of a project that the interface shows (the row
// with its address, the PHP that really serves it, whether its folder is there and its running
// processes), the two read commands, and the address of a project still being created.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/projects.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "tools/project_processes.hpp"

namespace velnar {

struct ProjectView {
  Project project;
  std::string url;
  std::vector<ProcessInfo> processes;        // the project's own, sorted by kind
  std::optional<std::string> php_effective;  // none without any usable PHP
  bool root_exists = false;                  // the folder is there and is a folder
};

// The view of one project with the components listed once by the caller for a whole reply. Takes
// the locks it needs itself (the caller holds none); never fails: unreadable ports count as 80 and
// 443, an unusable process table as no process.
ProjectView build_project_view(AppState& state, const std::vector<InstalledComponent>& installed,
                               const Project& project);

// The project's eleven keys, then url, phpEffective, rootExists and processes; nulls written.
nlohmann::ordered_json serialize_project_view(const ProjectView& view);

// The address of a project that is not registered yet, without the trailing "/"; a port that
// cannot be read is the error.
[[nodiscard]] Result<std::string> new_project_url(AppState& state, std::string_view name,
                                                  bool https);

// list_projects: every project's view, in name order.
[[nodiscard]] Result<nlohmann::ordered_json> list_projects(AppState& state);
// get_project: one project's view; NotFound "proje #{id}".
[[nodiscard]] Result<nlohmann::ordered_json> get_project(AppState& state, std::int64_t id);

}  // namespace velnar
