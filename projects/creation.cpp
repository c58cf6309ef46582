/*
 * Creates a project from a request. It validates and claims the name, checks the target folder,
 * resolves PHP and scaffolds the chosen template, starting MariaDB first for the two templates
 * that use a database. It then registers the project and syncs hosts and configuration, and sends
 * progress lines to the sink as each step starts. When scaffolding fails, the rollback drops the
 * database only when it is marked as created and removes the target only when it was absent
 * before. NameClaim keeps two runs of one name apart, and the JsonArg readers turn the command's
 * JSON into a CreateRequest.
 */
#include "projects/creation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "app/path_text.hpp"
#include "app/service_rows.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "components/runtimes.hpp"
#include "projects/creation_scaffold.hpp"
#include "projects/folder_inspection.hpp"
#include "services/config.hpp"
#include "services/nginx_conf.hpp"
#include "services/operations.hpp"
#include "services/ports.hpp"
#include "tools/databases.hpp"
#include "tools/mariadb_access.hpp"

namespace velnar {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The record's field names, passed to RecordReader::open with the JSON value.
constexpr std::array<std::string_view, 6> kCreateRequestFields = {
    "name", "template", "https", "parent", "phpVersion", "locale"};

// Lines and messages.
constexpr std::string_view kDuplicateName = "'{}' adında bir proje zaten var";
constexpr std::string_view kRelativeParent = "üst klasör tam bir yol olmalı: {}";
constexpr std::string_view kFailedLine = "✖ {}";
constexpr std::string_view kWarningLine = "⚠ {}";
constexpr std::string_view kPreparingSite = "▸ Yerel adres ve sanal sunucu hazırlanıyor";
constexpr std::string_view kReady = "✔ Hazır";
constexpr std::string_view kStartingMariadb = "▸ MariaDB başlatılıyor";
constexpr std::string_view kCreatingDatabase = "▸ Veritabanı oluşturuluyor";

// Names being created in this process: a second creation of one name fails at the duplicate
// check while the first runs, so that no rollback ever removes another run's folder.
class NameClaim {
 public:
  // insert answers false for a name already in the set, so a second take of one name answers none
  // until the first claim is destroyed.
  static std::optional<NameClaim> take(const std::string& name) {
    std::lock_guard lock(mutex());
    if (!names().insert(name).second) return std::nullopt;
    return NameClaim(name);
  }
  // The moved-from claim is left with no name, so its destructor erases nothing and the name is
  // released only once.
  NameClaim(NameClaim&& other) noexcept : m_name(std::exchange(other.m_name, {})) {}
  NameClaim& operator=(NameClaim&&) = delete;
  ~NameClaim() {
    if (!m_name) return;
    std::lock_guard lock(mutex());
    names().erase(*m_name);
  }

 private:
  explicit NameClaim(std::string name) : m_name(std::move(name)) {}
  // Function-local statics, made on first use and shared by every claim in the process.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<std::string>& names() {
    static std::set<std::string> n;
    return n;
  }
  std::optional<std::string> m_name;
};

}  // namespace

void send(const ScaffoldContext& context, std::string_view line) {
  context.sink(line);
}

// Whether the path's metadata can be read (links followed).
bool path_present(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

namespace {

Status ensure_mariadb_started(AppState& state, const LineSink& sink) {
  // When the service has a port and port_held_by_app says so for it, nothing is started; in every
  // other case the start is announced on the sink and the start action runs.
  if (auto port = service_port(state, ServiceId::Mariadb); port && port_held_by_app(state, *port)) {
    return ok();
  }
  sink(kStartingMariadb);
  return run_service_action(state, ServiceTarget::Mariadb, ServiceAction::Start);
}

// The names SHOW DATABASES lists, trimmed.
Result<std::set<std::string>> database_names(AppState& state) {
  const CapturedOutput shown = TRY(run_sql(state, kShowDatabasesSql));
  std::set<std::string> names;
  std::string_view rest = shown.out;
  // Splits on newlines, with a last line that may lack one; npos leaves rest empty and ends the
  // loop. "mysql\nwp_site\n" yields {mysql, wp_site}, and blank lines are skipped.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim_unicode_space(rest.substr(0, end));
    if (!line.empty()) names.emplace(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return names;
}

}  // namespace

// Creates the project's database; marks it as this run's only when the server did not list it
// before, so a rollback never drops a database that held data of its own.
Status create_project_database(ScaffoldContext& context) {
  send(context, kCreatingDatabase);
  const std::string& name = *context.database;
  // If the listing fails, the run fails before CREATE DATABASE is sent.
  const auto before = TRY(database_names(context.state));
  TRY(create_database_sql(context.state, name));
  if (!before.contains(name)) context.database_created = true;
  return ok();
}

Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec, folder));
  return ok();
}

// A file of the user's project: written whole, with no backup beside it.
Status write_project_file(const fs::path& path, std::string_view text, FileMode mode) {
  return write_if_changed(path, text, WriteSpec{.mode = mode, .backup_suffix = ""});
}

namespace {

Result<ScaffoldOutcome> scaffold_project(ScaffoldContext& context) {
  // Blank needs no database server; a value outside the three reaches the internal error below.
  switch (context.request.project_template) {
    case ProjectTemplate::Blank:
      return scaffold_blank(context);
    case ProjectTemplate::Wordpress:
      TRY(ensure_mariadb_started(context.state, context.sink));
      return scaffold_wordpress(context);
    case ProjectTemplate::Laravel:
      TRY(ensure_mariadb_started(context.state, context.sink));
      return scaffold_laravel(context);
  }
  return fail(AppError::internal("unknown template"));
}

// A blank template makes a plain PHP project.
ProjectKind kind_of(ProjectTemplate project_template) {
  switch (project_template) {
    case ProjectTemplate::Wordpress:
      return ProjectKind::Wordpress;
    case ProjectTemplate::Laravel:
      return ProjectKind::Laravel;
    case ProjectTemplate::Blank:
      break;
  }
  return ProjectKind::Php;
}

// The target must be absent or an empty folder.
Status check_target(const fs::path& target) {
  // A missing target passes at once. An existing one passes only when iterating it yields no
  // entry, and a path that is not a folder fails when the iteration is opened.
  if (!path_present(target)) return ok();
  std::error_code ec;
  fs::directory_iterator entries(target, ec);
  if (ec) return fail(AppError::io(ec, target));
  if (entries != fs::directory_iterator()) {
    return fail(AppError::invalid_input(fmt::format(fmt::runtime(kNotEmpty), path_text(target))));
  }
  return ok();
}

std::optional<std::string> finish_project_setup(AppState& state, const LineSink& sink) {
  std::optional<std::string> warning = sync_hosts_and_config(state);
  // The single closing line is either the warning or the ready mark.
  sink(warning ? fmt::format(fmt::runtime(kWarningLine), *warning) : std::string(kReady));
  return warning;
}

}  // namespace

ArgResult<ProjectTemplate> JsonArg<ProjectTemplate>::read(const Json& value) {
  // An object of one key with a null value is read as the key's text, so that form and a plain
  // string both name a template.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return read(Json(value.begin().key()));
  }
  return read_text_enum<ProjectTemplate>(value);
}

ArgResult<CreateRequest> JsonArg<CreateRequest>::read(const Json& value) {
  const auto record = TRY_READ(RecordReader::open(value, "CreateRequest", kCreateRequestFields));
  CreateRequest request;
  request.name = TRY_READ(record.field<std::string>("name"));
  request.project_template = TRY_READ(record.field<ProjectTemplate>("template"));
  request.https = TRY_READ(record.field<bool>("https"));
  // parent, phpVersion and locale are read as optional fields; name, template and https are
  // required.
  request.parent = TRY_READ(record.optional_field<fs::path>("parent"));
  request.php_version = TRY_READ(record.optional_field<std::string>("phpVersion"));
  request.locale = TRY_READ(record.optional_field<std::string>("locale"));
  return request;
}

// Hyphens become underscores and the result is cut to 64 bytes: "my-shop" gives "my_shop".
std::string database_name_for_project(std::string_view name) {
  std::string out(name);
  std::ranges::replace(out, '-', '_');
  if (out.size() > 64) out.resize(64);
  return out;
}

Result<ProjectCreated> create_project_blocking(AppState& state, const LineSink& sink,
                                               const CreateRequest& request) {
  TRY(validate_project_name(request.name));
  // Taken before the registered check and held until the function returns, so it covers
  // scaffolding and registration. Its destructor releases the name on every return path.
  auto claim = NameClaim::take(request.name);
  const auto projects = TRY(load_projects(state));
  const bool registered = std::ranges::any_of(
      projects, [&](const Project& project) { return project.name == request.name; });
  // A name claimed by a running creation and a name already registered give the same duplicate
  // error.
  if (!claim || registered) {
    return fail(
        AppError::invalid_input(fmt::format(fmt::runtime(kDuplicateName), request.name)));
  }
  // A relative folder would be read against whatever working folder the program has.
  if (request.parent && !request.parent->is_absolute()) {
    return fail(AppError::invalid_input(
        fmt::format(fmt::runtime(kRelativeParent), path_text(*request.parent))));
  }
  // Without a parent the project goes under the home's www folder: "shop" gives home/www/shop.
  const fs::path base = request.parent.value_or(state.paths.home / "www");
  const fs::path target = base / request.name;
  // Refused before anything is made, as adding a folder is: nginx could never serve the project
  // (the web root is the target itself or a plain folder inside it).
  TRY(check_web_root(target, host_config_target()));
  TRY(check_target(target));
  const auto installed = list_installed_components(state.paths.bin);
  const InstalledComponent* php = TRY(resolve_project_php(state, installed, request.php_version));
  std::optional<std::string> database;
  if (request.project_template != ProjectTemplate::Blank) {
    database = database_name_for_project(request.name);
  }

  // Taken before scaffolding, so the rollback removes only a folder this run created; check_target
  // has already made sure an existing one was empty.
  const bool existed_before = path_present(target);
  bool database_created = false;
  ScaffoldContext context{request, target, base, sink, state, database, database_created, *php};
  auto outcome = scaffold_project(context);
  if (!outcome) {
    sink(fmt::format(fmt::runtime(kFailedLine), outcome.error().message()));
    // Both undo steps ignore their own failures; the scaffold's error is what gets returned.
    if (database_created && database) (void)drop_database_sql(state, *database);
    if (!existed_before && path_present(target)) {
      std::error_code ignored;
      fs::remove_all(target, ignored);
    }
    return fail(std::move(outcome).error());
  }

  const ProjectKind kind = kind_of(request.project_template);
  NewProject project;
  project.name = request.name;
  project.root = target;
  project.web_root = detect_web_root(target, kind);
  project.php_version = request.php_version;
  project.db_name = database;
  project.https = request.https;
  project.kind = kind;
  ProjectCreated created;
  created.project = TRY(register_project(state, project));
  sink(kPreparingSite);
  // The sync cannot fail the creation: its warning travels in hosts_error beside the created
  // project.
  created.hosts_error = finish_project_setup(state, sink);
  created.url = project_site_url(state, created.project);
  created.admin_user = outcome->admin_user;
  created.admin_password = outcome->admin_password;
  return created;
}

}  // namespace velnar
