#pragma once
// The configuration regeneration: gathers the current state (installed runtimes, project rows,
// service ports, PHP settings, phpMyAdmin's secret), places the PHP pools, makes sure the site
// certificates exist, and has every server configuration file rewritten that changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db.hpp"
#include "app/error.hpp"
#include "app/paths.hpp"
#include "app/projects.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "services/php_pool.hpp"
#include "services/ports.hpp"

namespace velnar {

// What a start or a reload of the web server goes by, read once at its beginning and passed to
// every step. Another command may change a port or the default PHP while the operation runs (a
// port change does not wait for the operation lock): read twice, nginx.conf could get one web
// port and the readiness wait another, or a site an upstream that no pool defines.
struct ConfigInputs {
  const InstalledComponent* active = nullptr;  // into the caller's list; null without a usable PHP
  std::vector<Project> projects;               // in name order
  std::uint16_t http_port = 0;
  std::uint16_t https_port = 0;
  std::uint16_t db_port = 0;
};

// The active PHP among `installed` (which must outlive the result), the project rows and the
// three ports. Fails with the database's error.
[[nodiscard]] Result<ConfigInputs> read_config_inputs(
    AppState& state, const std::vector<InstalledComponent>& installed);

// The ports a start or a reload asks about: the web and HTTPS ports and every port a PHP pool can
// use (its own and those it may move to). The operation's one look covers these.
std::vector<platform::PortRange> config_ports(const ConfigInputs& inputs);

// The stamp of this build's templates stored under config.templates after a complete write:
// "<application version>+<templates revision>" (0.2.0+2).
std::string current_templates_stamp();

// Whether the configuration these inputs give could be written: InvalidInput when the writer
// would refuse a path of the home folder. Nothing is written or issued. A change that must not
// stand when its regeneration is refused checks first. (A project's site the writer refuses does
// not refuse the regeneration: the site is left out.)
[[nodiscard]] Status check_config_values(const Paths& paths, const ConfigInputs& inputs);

// Whether the writer takes this project's site: its name, domain and web root (InvalidInput when
// not). A regeneration leaves out the site of a project it refuses and records site_left_out.
[[nodiscard]] Status check_project_site(const Paths& paths, const Project& project);

// "'<name>' projesinin site dosyası yazılamadı: <refusal>": how a left-out site is told, in the
// event log and in the warning of a project command.
std::string site_left_out_text(std::string_view name, const AppError& refusal);

// That text for each of these projects whose site the writer refuses, in their order.
std::vector<std::string> left_out_sites(const Paths& paths, const std::vector<Project>& projects);

// Deletes the files made for a project: its certificate, key and expiry file and its site file.
// Failures are ignored.
void remove_project_files(const Paths& paths, const Project& project);

// Those files deleted again when no row has the project's name or domain any more: the project
// was removed after the caller read its row. Answers whether it was. On the connection the caller
// holds: the removal deletes the row and the files under that lock, so a command that made them
// from a row read earlier and asks here afterwards leaves nothing of the project, whichever comes
// first, and a project registered again under the name meanwhile keeps its files.
[[nodiscard]] Result<bool> remove_files_if_removed(Db& db, const Paths& paths,
                                                   const Project& project);

// Regenerates every configuration file from `installed` (the caller's fresh scan), the inputs
// read from it and the rest of the state, and stores the stamp. Answers the pools the
// configuration serves, whose workers the caller starts. NotInstalled "Nginx" or "PHP" when either
// is missing; PortInUse when a pool cannot be placed; a path of the home folder the writer refuses
// (InvalidInput) or a site certificate that cannot be made fails before any file is written. A
// project whose site the writer refuses is left out (no site file, no certificate) and recorded
// as site_left_out; the others are served. A project removed after `inputs` were read leaves no
// file behind (remove_files_if_removed). On any failure the stamp keeps its old value.
// The pools are placed by what `listeners` saw, the operation's one look at the machine.
[[nodiscard]] Result<std::vector<PhpPool>> sync_config(
    AppState& state, const std::vector<InstalledComponent>& installed, const ConfigInputs& inputs,
    const PortSnapshot& listeners);
// The same after a fresh look at the listeners.
[[nodiscard]] Result<std::vector<PhpPool>> sync_config(
    AppState& state, const std::vector<InstalledComponent>& installed, const ConfigInputs& inputs);

// phpMyAdmin's blowfish secret: none while apps/phpmyadmin is not a folder (nothing is read or
// written then); else the stored value when it is 32 bytes long, or a new random one that is
// stored (a failed store is dropped: the new value still serves this write). Never fails.
std::optional<std::string> phpmyadmin_secret(AppState& state);

}  // namespace velnar
