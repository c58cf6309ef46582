#pragma once
// Acting on one registered project from its screen: opening it (its address in the browser, its
// folder in the file manager, an editor or a terminal) and reading the end of one of its logs.
// Both only read the registry.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/error.hpp"
#include "app/state.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

struct ProjectLog {
  std::optional<std::filesystem::path> path;  // none: the selector names no file
  bool exists = false;                        // a file (not a folder) is there
  std::string text;                           // its end; empty without a path or when unreadable
};

// {path, exists, text}.
nlohmann::ordered_json serialize_project_log(const ProjectLog& log);

// The log `which` selects, exactly: "site" (the site's error log), "framework" (WordPress's or
// Laravel's own log; none for plain PHP) or "process:<kind>" (the log of the project's listed
// process of that kind; none when it is not listed). Anything else: InvalidInput
// "bilinmeyen günlük: {which}".
[[nodiscard]] Result<ProjectLog> read_project_log(AppState& state, std::int64_t id,
                                                  const std::string& which);
// project_log.
[[nodiscard]] Result<nlohmann::ordered_json> project_log(AppState& state, std::int64_t id,
                                                         const std::string& which);

// open_project's work for the target "browser", "folder", "editor" or "terminal" (exactly); any
// other: InvalidInput "bilinmeyen hedef: {target}". An opener failure as opener_error
// (app/opener_error.hpp).
[[nodiscard]] Status open_project_blocking(AppState& state, const platform::AppHandle& app,
                                           std::int64_t id, const std::string& target);

}  // namespace velnar
