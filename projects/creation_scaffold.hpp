#pragma once
// What a project creation shares with each template's scaffold: the run's context and outcome,
// the steps more than one template takes (kept in creation.cpp), and the three scaffolds the
// creation chooses from, one file each.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/state.hpp"
#include "app/text_file.hpp"
#include "components/runtimes.hpp"
#include "tools/runner.hpp"

namespace velnar {

struct CreateRequest;

inline constexpr std::string_view kNotEmpty = "klasör boş değil: {}";
inline constexpr std::chrono::seconds kToolLimit{600};

struct ScaffoldContext {
  const CreateRequest& request;
  std::filesystem::path target;
  std::filesystem::path base;
  const LineSink& sink;
  AppState& state;
  std::optional<std::string> database;
  bool& database_created;
  const InstalledComponent& php;
};

struct ScaffoldOutcome {
  std::optional<std::string> admin_user;
  std::optional<std::string> admin_password;
};

void send(const ScaffoldContext& context, std::string_view line);
bool path_present(const std::filesystem::path& path);
Status create_project_database(ScaffoldContext& context);
Status make_folder(const std::filesystem::path& folder);
Status write_project_file(const std::filesystem::path& path, std::string_view text, FileMode mode);

Result<ScaffoldOutcome> scaffold_blank(ScaffoldContext& context);
Result<ScaffoldOutcome> scaffold_laravel(ScaffoldContext& context);
Result<ScaffoldOutcome> scaffold_wordpress(ScaffoldContext& context);

}  // namespace velnar
