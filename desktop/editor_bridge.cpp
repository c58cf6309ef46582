/*
 * Builds the editor bridge document from one pass's inputs and writes its text to the data folder
 * when it differs from the last text this process wrote. editor_bridge_document assembles app,
 * paths, web, services, the default PHP and one object per project through project_value.
 * project_value picks the project's PHP and Node and derives from them the PATH prefix, the
 * runtime details and a trimmed tool environment. editor_bridge_text serialises the document, and
 * publish_editor_bridge gathers the inputs, then compares and writes under one process-wide lock.
 */
#include "desktop/editor_bridge.hpp"

#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/service_rows.hpp"
#include "app/state.hpp"
#include "app/sync.hpp"
#include "app/text_file.hpp"
#include "app/version.hpp"
#include "components/node.hpp"
#include "components/tool_env.hpp"
#include "platform/json.hpp"

namespace velnar {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The text last written by this process; the comparison, the write and its update happen under
// its lock, so two passes never write at once and the text always belongs to a finished write.
Mutex<std::optional<std::string>>& last_bridge_text() {
  // A function-local static that starts empty on first use, so the first pass in a process finds
  // no match and attempts a write.
  static Mutex<std::optional<std::string>> text;
  return text;
}

ordered_json path_value(const fs::path& path) {
  // Native narrow text; a path that is not valid UTF-8 later makes editor_bridge_text give none,
  // so that pass writes nothing.
  return path.string();
}

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json runtime_value(const Paths& paths, const InstalledComponent* runtime) {
  if (runtime == nullptr) return nullptr;
  const RuntimeCliInfo info = runtime_cli_info(paths, *runtime);
  ordered_json out = ordered_json::object();
  out["version"] = info.version;
  out["dir"] = path_value(info.dir);
  out["executable"] = path_value(info.executable);
  out["ini"] = info.ini ? path_value(*info.ini) : ordered_json(nullptr);
  return out;
}

// The tool environment minus what only a child process of ours needs; sorted by name, a repeated
// name keeping its later value.
ordered_json bridge_env(const Paths& paths, const InstalledComponent* php,
                        const InstalledComponent* node) {
  std::map<std::string, std::string> sorted;
  // No inherited PATH is passed because PATH is dropped below anyway, and the other values do not
  // depend on it.
  for (auto& [name, value] : tool_environment_from(paths, php, node, std::nullopt)) {
    if (name == "PATH" || name == "COMPOSER_NO_INTERACTION" || name == "NO_COLOR") continue;
    // The std::map sorts by name, so the output order does not follow the environment's order;
    // insert_or_assign lets a later duplicate replace an earlier one.
    sorted.insert_or_assign(name, value);
  }
  ordered_json out = ordered_json::object();
  for (const auto& [name, value] : sorted)
    out[name] = value;
  return out;
}

ordered_json project_value(const BridgeInputs& in, const Project& project) {
  // The same chosen PHP and Node feed the runtime details, the PATH prefix and the environment, so
  // all three describe one pair of runtimes.
  const InstalledComponent* php = choose_project_php(in.installed, project, in.active_php);
  const InstalledComponent* node = node_version_wanted(in.installed, project);
  ordered_json prepend = ordered_json::array();
  for (const fs::path& folder : tool_path_prepend(in.paths.bin, php, node))
    prepend.push_back(path_value(folder));
  const auto framework = framework_log_candidates(project);

  ordered_json out = ordered_json::object();
  out["id"] = project.id;
  out["name"] = project.name;
  out["kind"] = std::string(enum_text(project.kind));
  out["rootPath"] = path_value(project.root_path);
  out["webRoot"] = path_value(project.web_root);
  out["domain"] = project.domain;
  out["url"] = project_url(project, in.web_port, in.https_port);
  out["https"] = project.https_enabled;
  out["dbName"] = optional_text(project.db_name);
  out["php"] = runtime_value(in.paths, php);
  out["node"] = runtime_value(in.paths, node);
  out["pathPrepend"] = std::move(prepend);
  out["env"] = bridge_env(in.paths, php, node);
  out["logs"] = ordered_json::object();
  out["logs"]["site"] = path_value(site_error_log_path(in.paths.logs, project.name));
  out["logs"]["framework"] = framework ? path_value(*framework) : ordered_json(nullptr);
  return out;
}

ordered_json service_value(const ServiceStatus& status) {
  ordered_json out = ordered_json::object();
  out["id"] = std::string(enum_text(status.id));
  out["state"] = std::string(enum_text(status.state));
  out["installed"] = status.installed;
  out["version"] = optional_text(status.version);
  out["port"] = status.port;
  // Only a service with a TLS port has a number here; the others get null, so the key is always
  // present.
  out["sslPort"] = status.ssl_port ? ordered_json(*status.ssl_port) : ordered_json(nullptr);
  return out;
}

}  // namespace

ordered_json editor_bridge_document(const BridgeInputs& in) {
  ordered_json doc = ordered_json::object();
  // Every key is set even when its value is null, and ordered_json keeps the order written here in
  // the text.
  doc["schema"] = 1;
  doc["app"] = ordered_json::object();
  doc["app"]["version"] = std::string(in.version);
  doc["app"]["exe"] = in.exe ? path_value(*in.exe) : ordered_json(nullptr);
  doc["app"]["pid"] = in.pid;
  doc["language"] = std::string(in.language);
  doc["paths"] = ordered_json::object();
  doc["paths"]["home"] = path_value(in.paths.home);
  doc["paths"]["bin"] = path_value(in.paths.bin);
  doc["paths"]["logs"] = path_value(in.paths.logs);
  doc["paths"]["shims"] = path_value(in.paths.bin / "shims");
  doc["web"] = ordered_json::object();
  doc["web"]["localhostUrl"] = localhost_url(in.web_port);
  doc["web"]["phpmyadminUrl"] =
      in.phpmyadmin_present ? ordered_json(phpmyadmin_url(in.web_port)) : ordered_json(nullptr);
  doc["services"] = ordered_json::array();
  for (const ServiceStatus& status : in.services)
    doc["services"].push_back(service_value(status));
  doc["defaultPhp"] =
      in.active_php != nullptr ? ordered_json(in.active_php->version) : ordered_json(nullptr);
  doc["projects"] = ordered_json::array();
  for (const Project& project : in.projects)
    doc["projects"].push_back(project_value(in, project));
  return doc;
}

std::optional<std::string> editor_bridge_text(const ordered_json& document) {
  return platform::dump_json_strict(document, 2);
}

void publish_editor_bridge(AppState& state, const ServiceSnapshot& snapshot, std::uint16_t web_port,
                           std::uint16_t https_port, std::span<const Project> projects,
                           std::string_view language) {
  std::error_code ec;
  // Linux's link to this process's executable; when it cannot be read, app.exe becomes null in the
  // document.
  std::optional<fs::path> exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe.reset();
  // An error in the check (the same ec is reused) counts as phpMyAdmin absent.
  const bool phpmyadmin = fs::is_directory(phpmyadmin_dir(state.paths.home), ec);
  const BridgeInputs inputs{
      .paths = state.paths,
      .version = app_version(),
      .exe = std::move(exe),
      .pid = static_cast<std::int64_t>(::getpid()),
      .language = language,
      .services = snapshot.services,
      .installed = snapshot.installed,
      .active_php = snapshot.active_php(),
      .projects = projects,
      .web_port = web_port,
      .https_port = https_port,
      .phpmyadmin_present = phpmyadmin,
  };
  // The text is built before the lock is taken, so only the comparison and the write are
  // serialised between passes.
  auto text = editor_bridge_text(editor_bridge_document(inputs));
  if (!text) return;
  auto last = last_bridge_text().lock();
  if (!last) return;
  if (**last == *text) return;
  // The remembered text changes only after a successful write, so a failed write is tried again by
  // the next pass with the same text.
  if (write_if_changed(state.paths.app_data / kEditorBridgeFile, *text)) **last = std::move(*text);
}

}  // namespace velnar
