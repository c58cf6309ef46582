#pragma once
// A home with a web stack in it, for the tests of configuration and supervision: runtime folders
// where the scan finds them (stand-ins that are never run, or copies of Debian's real servers),
// project rows, service ports and pool ports chosen at run time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "services/php_pool.hpp"

namespace velnar::test {

// The version folders the Debian copies are installed under.
inline constexpr const char* kNginxVersion = "1.22.1";
inline constexpr const char* kPhpVersion = "8.2.30";
inline constexpr const char* kMariadbVersion = "10.11.19";

// Whether Debian's nginx, php-cgi8.2 and mariadbd (with its install, admin and client programs)
// are on this machine.
bool debian_servers_present();

// An empty executable where the scan looks for the kind's program (never run).
InstalledComponent add_stand_in_runtime(const Paths& paths, RuntimeKind kind,
                                        const std::string& version);

// Stand-ins of nginx (with its mime.types and fastcgi_params) and of PHP (with a few extension
// files), enough for the configuration to be written.
void add_stand_in_web_stack(const Paths& paths, const std::string& php_version = "8.3.14");

// Copies of Debian's servers: nginx with its mime.types and fastcgi_params, php-cgi and the
// command-line php with every module of its ext folder, mariadbd alone (its install, admin and
// client programs stay in /usr/bin).
InstalledComponent add_debian_nginx(const Paths& paths);
// Debian's nginx package at the version installed here, the very file the distribution's index
// records (size and SHA-256): apt's cached copy, else one apt-get downloads into `folder`. None
// when neither gives it, with the reason in `why`.
std::optional<std::filesystem::path> debian_nginx_package(const std::filesystem::path& folder,
                                                          std::string& why);
// A second copy under another version text stands for another PHP version.
InstalledComponent add_debian_php(const Paths& paths, const std::string& version = kPhpVersion);
InstalledComponent add_debian_mariadb(const Paths& paths);

// A project row; the domain is "<name>.test" and the root the web root's parent folder. Answers
// the row's id.
struct ProjectRow {
  std::string name;
  std::filesystem::path web_root;
  std::string kind = "php";
  bool https = false;
  std::optional<std::string> php_version = std::nullopt;
  std::optional<std::string> db_name = std::nullopt;
  std::optional<std::string> node_version = std::nullopt;
};
std::int64_t add_project(AppState& state, const ProjectRow& row);
void add_project(AppState& state, const std::string& name, const std::filesystem::path& web_root,
                 bool https = false, const std::optional<std::string>& php_version = {});

// The ports of the services rows.
void set_service_ports(AppState& state, std::uint16_t http, std::uint16_t https, std::uint16_t db);

// Stores a base for the version's pool whose four ports are free now, and answers the ports. The
// base lies in [low, high - 3]; its ports are reserved for this process (free_port_block), so tests
// that run at the same time keep apart anywhere in the pool range.
PortList put_pool_on_free_ports(AppState& state, const std::string& version,
                                std::uint16_t low = kPoolBaseMin,
                                std::uint16_t high = kPoolBaseMax);

// The first `count` bases a pool that has to move may go to (kPoolBaseMin, then one every
// kPoolCandidateStep up to kPoolCandidateLast) whose ports are free, each held for this process
// (hold_free_block) together with every candidate below it. A move takes the first clear
// candidate, so it lands on the first of them whatever the tests running beside do with their
// pools meanwhile. Fewer when the range has no more.
std::vector<std::uint16_t> hold_first_pool_candidates(std::size_t count);

}  // namespace velnar::test
