#pragma once
// MariaDB: its generated my.ini, the data folder made by MariaDB's own install program on the
// first start, the server's start with a readiness wait, and the stop through the admin program
// with a kill when the server does not go. Whether MariaDB runs is always read from the owners of
// its port.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "components/runtimes.hpp"
#include "platform/target.hpp"

namespace velnar {

struct AppState;

// MariaDB's root password from the settings (mariadb.root_password); empty when none is stored.
std::string mariadb_root_password(AppState& state);

// etc/mariadb/my.ini.
std::filesystem::path my_ini_path(const std::filesystem::path& etc);
// "--defaults-file=" and my.ini's path with forward slashes: the first argument of every MariaDB
// program the system runs (Debian's programs refuse it in any other place).
std::string defaults_file_arg(const std::filesystem::path& my_ini);
// data/mariadb: the server's data folder. It counts as installed once it holds "mysql".
std::filesystem::path mariadb_data_dir(const Paths& paths);
// The one folder where the server reads and writes files for SQL (secure_file_priv: LOAD DATA
// INFILE, SELECT ... INTO OUTFILE, LOAD_FILE): "mariadb-files" beside the data folder, owner-only.
// The server answers every local account as root without a password, and it runs as the user:
// anywhere else such a statement would read the user's files or write into the served projects.
std::filesystem::path mariadb_files_dir(const std::filesystem::path& datadir);

// The longest path a Unix socket can have (sun_path without its closing zero).
inline constexpr std::size_t kMaxSocketPath = 107;

// Where the server's Unix socket lies: tmp/mariadb.sock under home, or, when that path is too long
// for a socket, a file named after the home folder in the per-user folder velnar-<uid> under
// `short_root`.
struct MariadbSocket {
  std::filesystem::path path;
  bool moved = false;  // not under home
};
MariadbSocket mariadb_socket(const std::filesystem::path& home, std::uint32_t uid,
                             const std::filesystem::path& short_root = "/tmp");

// What my.ini holds.
struct MyIniValues {
  std::filesystem::path datadir;
  std::uint16_t port = 3306;
  std::filesystem::path logs;
  std::string password;  // the root password; no client password line when empty
  // Linux only: the server's socket, and whether the server must be told to stay root (it refuses
  // to run as root otherwise).
  MariadbSocket socket;
  bool as_root = false;
  // Linux only: the runtime folder of a server made of the distribution's packages, whose
  // share/mysql holds the messages the server reads (it would look under /usr otherwise).
  std::optional<std::filesystem::path> basedir;
  // Linux only: the server's own folder for temporary tables. A MariaDB server removes every
  // "#sql…" file of its temporary folder when it starts, so servers sharing /tmp (ours, another
  // one of the machine, an install running beside a server) delete each other's tables.
  std::optional<std::filesystem::path> tmpdir;
};

// The text of my.ini: the Windows rendering, and on Linux the same with the server section also
// naming the socket, the base folder when there is one and, run by root, the user root.
std::string render_my_ini(const MyIniValues& values, platform::Target target = platform::kTarget);

// The base folder my.ini names for a runtime: its folder when it holds share/mysql (installed from
// the distribution's packages), else none (a server alone, which finds its files where it was
// built to).
std::optional<std::filesystem::path> mariadb_basedir(const InstalledComponent& mariadb);

// Writes my.ini owner-only (it may hold the root password), creating the logs folder, the
// server's file folder (owner-only on Linux) and the socket's folder first. `mariadb` is the
// runtime that will read it.
[[nodiscard]] Status write_my_ini(AppState& state, std::uint16_t port,
                                  const InstalledComponent* mariadb = nullptr);

// A MariaDB program: <runtime>/bin/<name> for the first name that is a file there; on Linux, where
// the runtime in home may be the server alone, then the first name found on PATH.
std::optional<std::filesystem::path> find_mariadb_tool(const InstalledComponent& mariadb,
                                                       const std::vector<std::string_view>& names,
                                                       platform::Target target = platform::kTarget);
// The same for the runtime's bin folder.
std::optional<std::filesystem::path> find_mariadb_tool_in(
    const std::filesystem::path& bin, const std::vector<std::string_view>& names,
    platform::Target target = platform::kTarget);

// The install program's arguments. Windows: the data folder alone. Linux: the defaults file first
// (so the script and the server it bootstraps read ours, not /etc/mysql), the base folder holding
// MariaDB's share files when known, the data folder, and password login for root (the system
// logs in over TCP, never through a Unix account).
std::vector<std::string> mariadb_install_args(const std::filesystem::path& my_ini,
                                              const std::filesystem::path& datadir,
                                              const std::optional<std::filesystem::path>& basedir,
                                              platform::Target target = platform::kTarget);

// Initialises the data folder with the install program unless it is installed already.
// ServiceFailed when the folder holds something else, NotInstalled "mariadb-install-db" without an
// install program, ServiceFailed with the program's last lines when it made no "mysql" folder.
[[nodiscard]] Status init_mariadb_datadir(AppState& state, const InstalledComponent& mariadb);

// Starts the server when no own process holds its port yet (my.ini, data folder, server, up to
// 30 s for it to listen). NotInstalled "MariaDB", PortInUse, or ServiceFailed with the server
// log's last lines (the started server is killed).
[[nodiscard]] Status start_mariadb(AppState& state,
                                   const std::vector<InstalledComponent>& installed);

// Stops the server through the admin program and waits up to 20 s for the server process to end
// (its port closes early in the shutdown, its data is written out after); kills it only when it
// has not ended by then, and fails when an own process still holds the port after the kill.
[[nodiscard]] Status stop_mariadb(AppState& state,
                                  const std::vector<InstalledComponent>& installed);

}  // namespace velnar
