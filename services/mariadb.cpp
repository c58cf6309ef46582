#include "services/mariadb.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "app/program_search.hpp"
#include "app/service_rows.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "platform/bytes.hpp"
#include "platform/process.hpp"
#include "services/config.hpp"
#include "services/config_template.hpp"
#include "services/ports.hpp"
#include "services/processes.hpp"
#include "services/readiness.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kReadyLimit{30};
constexpr std::chrono::seconds kInstallLimit{180};
constexpr std::chrono::seconds kShutdownLimit{20};
constexpr std::chrono::milliseconds kShutdownPoll{250};
constexpr std::size_t kInstallTailLines = 8;
constexpr std::string_view kService = "MariaDB";

constexpr std::string_view kMyIniTemplate = R"tpl(# {header}
[mysqld]
datadir={datadir}
port={port}
bind-address=127.0.0.1
log-error={log_error}
secure_file_priv={files}
{server_extra}character-set-server=utf8mb4
collation-server=utf8mb4_unicode_ci
innodb_buffer_pool_size=256M
max_allowed_packet=256M
skip-name-resolve

[client]
host=127.0.0.1
port={port}
user=root
{client_extra}default-character-set=utf8mb4
)tpl";

// A quoted option value. MariaDB's option files read \\, \" and the usual control escapes inside
// quotes, so no value can end the line or the quotes early.
std::string option_value(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// The per-user folder of a moved socket: ours alone, so nobody else can place or swap the socket.
Status ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(AppError::io_errno(errno, dir));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(AppError::io_errno(errno, dir));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return fail(AppError::io_text(
        fmt::format("{}: başka bir kullanıcıya ait ya da herkese açık bir klasör", dir.string())));
  }
  return ok();
}

// The folder whose share/mysql holds the SQL files the install script feeds the server: the one
// above the folder of the program's real file (/usr for /usr/bin/mariadb-install-db).
std::optional<fs::path> install_basedir(const fs::path& program) {
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  if (ec) return std::nullopt;
  const fs::path base = real.parent_path().parent_path();
  if (!fs::is_regular_file(base / "share" / "mysql" / "mysql_system_tables.sql", ec)) {
    return std::nullopt;
  }
  return base;
}

const InstalledComponent* find_mariadb(const std::vector<InstalledComponent>& installed) {
  const auto it = std::find_if(installed.begin(), installed.end(),
                               [](const auto& c) { return c.kind == RuntimeKind::Mariadb; });
  return it == installed.end() ? nullptr : &*it;
}

}  // namespace

std::string defaults_file_arg(const fs::path& my_ini) {
  return "--defaults-file=" + to_forward_slashes(my_ini);
}

std::string mariadb_root_password(AppState& state) {
  return get_setting(state, settings_key::kMariadbRootPassword).value_or("");
}

fs::path my_ini_path(const fs::path& etc) {
  return etc / "mariadb" / "my.ini";
}

fs::path mariadb_data_dir(const Paths& paths) {
  return paths.data / "mariadb";
}

fs::path mariadb_files_dir(const fs::path& datadir) {
  return datadir.parent_path() / "mariadb-files";
}

MariadbSocket mariadb_socket(const fs::path& home, std::uint32_t uid, const fs::path& short_root) {
  const fs::path inside = home / "tmp" / "mariadb.sock";
  if (inside.native().size() <= kMaxSocketPath) return {inside, false};
  return {short_root / fmt::format("velnar-{}", uid) /
              fmt::format("mariadb-{}.sock", platform::sha256_hex(home.native()).substr(0, 12)),
          true};
}

std::string render_my_ini(const MyIniValues& values, platform::Target target) {
  std::string server_extra;
  if (target == platform::Target::Linux) {
    if (values.socket.moved) {
      server_extra +=
          "# Ev klasörünün yolu bir Unix soketi için fazla uzun: soket kısa bir kullanıcı "
          "klasöründe.\n";
    }
    server_extra += fmt::format("socket={}\n", option_value(values.socket.path.native()));
    if (values.basedir) {
      server_extra +=
          fmt::format("basedir={}\n", option_value(to_forward_slashes(*values.basedir)));
    }
    if (values.tmpdir) {
      server_extra += fmt::format("tmpdir={}\n", option_value(values.tmpdir->native()));
    }
    if (values.as_root) server_extra += "user=root\n";
  }
  std::string client_extra;
  if (!values.password.empty()) {
    client_extra = fmt::format("password={}\n", option_value(values.password));
  }
  const std::string log_error = to_forward_slashes(values.logs, target) + "/mariadb-error.log";
  // With forward slashes, the folder beside it is found by either target's rules.
  const fs::path datadir = to_forward_slashes(values.datadir, target);
  return fill_template(kMyIniTemplate,
                       {
                           {"header", std::string(generated_header())},
                           {"datadir", option_value(datadir.string())},
                           {"port", std::to_string(values.port)},
                           {"log_error", option_value(log_error)},
                           {"files", option_value(mariadb_files_dir(datadir).string())},
                           {"server_extra", std::move(server_extra)},
                           {"client_extra", std::move(client_extra)},
                       });
}

std::optional<fs::path> mariadb_basedir(const InstalledComponent& mariadb) {
  std::error_code ec;
  if (fs::is_directory(mariadb.dir / "share" / "mysql", ec)) return mariadb.dir;
  return std::nullopt;
}

Status write_my_ini(AppState& state, std::uint16_t port, const InstalledComponent* mariadb) {
  TRY(ensure_private_folder(state.paths.logs));
  TRY(ensure_private_folder(state.paths.etc));

  MyIniValues values;
  values.datadir = mariadb_data_dir(state.paths);
  values.port = port;
  values.logs = state.paths.logs;
  values.password = mariadb_root_password(state);
  // The server refuses to start without the folder it may read and write files in.
  const fs::path files = mariadb_files_dir(values.datadir);
  const bool linux_target = platform::kTarget == platform::Target::Linux;
  std::error_code ec;
  fs::create_directories(linux_target ? files.parent_path() : files, ec);
  if (ec) return fail(AppError::io(ec, files));
  if (linux_target) {
    TRY(ensure_private_dir(files));
    values.socket = mariadb_socket(state.paths.home, ::geteuid());
    values.as_root = ::geteuid() == 0;
    if (mariadb != nullptr) values.basedir = mariadb_basedir(*mariadb);
    values.tmpdir = state.paths.home / "tmp" / "mariadb";
    TRY(ensure_private_folder(values.tmpdir->parent_path()));
    TRY(ensure_private_dir(*values.tmpdir));
    const fs::path socket_dir = values.socket.path.parent_path();
    if (values.socket.moved) {
      TRY(ensure_private_dir(socket_dir));
    } else {
      fs::create_directories(socket_dir, ec);
      if (ec) return fail(AppError::io(ec, socket_dir));
    }
  }
  return write_if_changed(my_ini_path(state.paths.etc), render_my_ini(values), FileMode::Private);
}

std::optional<fs::path> find_mariadb_tool(const InstalledComponent& mariadb,
                                          const std::vector<std::string_view>& names,
                                          platform::Target target) {
  return find_mariadb_tool_in(mariadb.dir / "bin", names, target);
}

std::optional<fs::path> find_mariadb_tool_in(const fs::path& bin,
                                             const std::vector<std::string_view>& names,
                                             platform::Target target) {
  for (std::string_view name : names) {
    const fs::path candidate = bin / platform::exe_name(name, target);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  if (target == platform::Target::Linux) {
    for (std::string_view name : names) {
      if (auto found = find_in_path(name)) return found;
    }
  }
  return std::nullopt;
}

std::vector<std::string> mariadb_install_args(const fs::path& my_ini, const fs::path& datadir,
                                              const std::optional<fs::path>& basedir,
                                              platform::Target target) {
  const std::string datadir_arg = "--datadir=" + to_forward_slashes(datadir, target);
  if (target == platform::Target::Windows) return {datadir_arg};
  std::vector<std::string> args = {defaults_file_arg(my_ini)};
  if (basedir) args.push_back("--basedir=" + basedir->string());
  args.push_back(datadir_arg);
  args.push_back("--auth-root-authentication-method=normal");
  return args;
}

namespace {

// Present while an install of ours runs. A data folder found with it was left half made (the
// install failed, or the program ended during it): its tables can lack the root logins, and a
// server started on it would refuse every client, so it is made again.
fs::path install_marker(const fs::path& datadir) {
  return datadir.parent_path() / (datadir.filename().string() + ".installing");
}

}  // namespace

Status init_mariadb_datadir(AppState& state, const InstalledComponent& mariadb) {
  const fs::path datadir = mariadb_data_dir(state.paths);
  const fs::path marker = install_marker(datadir);
  std::error_code ec;
  if (fs::exists(marker, ec)) {
    fs::remove_all(datadir, ec);
    if (ec) return fail(AppError::io(ec, datadir));
  }
  if (fs::is_directory(datadir / "mysql", ec)) return ok();
  if (fs::exists(datadir, ec)) {
    fs::directory_iterator it(datadir, ec);
    if (ec) return fail(AppError::io(ec, datadir));
    if (it != fs::directory_iterator()) {
      return fail(AppError::service_failed(
          std::string(kService),
          fmt::format("veri dizini boş değil ama kurulu da değil: {}", datadir.string())));
    }
  }

  const auto program = find_mariadb_tool(mariadb, {"mariadb-install-db", "mysql_install_db"});
  if (!program) return fail(AppError::not_installed("mariadb-install-db"));
  fs::create_directories(datadir.parent_path(), ec);
  if (ec) return fail(AppError::io(ec, datadir.parent_path()));
  TRY(write_if_changed(marker, "", FileMode::Private));

  const ToolRun run = TRY(run_tool(
      *program,
      mariadb_install_args(my_ini_path(state.paths.etc), datadir, install_basedir(*program)),
      mariadb.dir, kInstallLimit, state.paths.logs));
  // The install makes the mysql folder early and fills it last: only a run that ended well
  // leaves a data folder a server can be started on.
  if (run.succeeded && fs::is_directory(datadir / "mysql", ec)) {
    fs::remove(marker, ec);
    if (ec) return fail(AppError::io(ec, marker));
    log_event(state, EventLevel::Info, event_source::kMariadb, event_code::kDbInitialized,
              datadir.string());
    return ok();
  }
  // The folder was empty or missing before: what the failed run made goes, so the next start
  // installs afresh.
  fs::remove_all(datadir, ec);
  if (!ec) fs::remove(marker, ec);
  return fail(AppError::service_failed(
      std::string(kService), fmt::format("veri dizini oluşturulamadı: {}",
                                         join_last_lines(run.output, kInstallTailLines))));
}

Status start_mariadb(AppState& state, const std::vector<InstalledComponent>& installed) {
  const InstalledComponent* mariadb = find_mariadb(installed);
  if (mariadb == nullptr) return fail(AppError::not_installed(std::string(kService)));
  const std::uint16_t port = TRY(service_port(state, ServiceId::Mariadb));
  const std::vector<PortOwner> owners = TRY(port_owners(state, port));
  if (std::any_of(owners.begin(), owners.end(),
                  [](const PortOwner& o) { return o.kind == OwnerKind::Velnar; })) {
    return ok();  // already running, perhaps since an earlier run of the program
  }
  TRY(port_conflict_error(port, owners));
  // Nothing grants MariaDB a low port; it would only fail to bind it after a long start.
  if (::geteuid() != 0 && port_needs_privilege(port)) {
    return fail(AppError::port_privileged(port));
  }
  TRY(write_my_ini(state, port, mariadb));
  TRY(init_mariadb_datadir(state, *mariadb));

  platform::Child child = TRY(spawn_hidden(
      mariadb->executable, {defaults_file_arg(my_ini_path(state.paths.etc))}, mariadb->dir));
  const int server = child.pid();
  const auto failure = wait_until_ready(
      child, [&] { return port_held_by_app(state, port, std::span(&server, 1)); }, kReadyLimit);
  if (failure) {
    child.kill_group(SIGKILL);  // only the server this start made
    return fail(log_tail_message(kService, *failure, {state.paths.logs / "mariadb-error.log"}));
  }
  log_event(state, EventLevel::Info, event_source::kMariadb, event_code::kServiceStarted,
            mariadb->version);
  child.release();
  return ok();
}

Status stop_mariadb(AppState& state, const std::vector<InstalledComponent>& installed) {
  const std::uint16_t port = TRY(service_port(state, ServiceId::Mariadb));
  const std::string image = platform::exe_name("mariadbd");
  const auto listeners = take_port_snapshot(state, std::span(&port, 1));
  if (!listeners || !listeners->held_by_app(port)) {
    kill_image(state, image);  // a stray server of ours that does not listen
    return ok();
  }

  // The server closes its port as its shutdown begins and only then writes InnoDB's buffers and
  // log out: the stop waits for the process itself to end, or a kill would cut that work short
  // and the next start would have to recover the data. Pinned before the shutdown is asked for,
  // so the wait concerns this very process.
  std::vector<platform::ProcessRef> servers;
  for (const PortOwner& owner : listeners->owners(port)) {
    if (owner.kind == OwnerKind::Velnar && owner.exe) {
      servers.push_back({static_cast<int>(owner.pid), *owner.exe});
    }
  }
  platform::ProcessWatch watch(servers);

  if (const InstalledComponent* mariadb = find_mariadb(installed)) {
    if (const auto admin = find_mariadb_tool(*mariadb, {"mariadb-admin", "mysqladmin"})) {
      (void)run_tool_logged(*admin, {defaults_file_arg(my_ini_path(state.paths.etc)), "shutdown"},
                            mariadb->dir, kShutdownLimit, state.paths.logs);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
  const bool ended =
      watch.wait_until_ended(deadline) &&
      wait_until(
          [&] { return !port_held_by_app(state, port); },
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
          kShutdownPoll);
  if (!ended) {
    log_event(state, EventLevel::Warn, event_source::kMariadb, event_code::kServiceKilled,
              std::nullopt);
  }
  kill_image(state, image);
  // A server the kill could not end (another program of ours on the port) is not stopped.
  if (port_held_by_app(state, port)) {
    return fail(port_still_held_error(kService, port));
  }
  log_event(state, EventLevel::Info, event_source::kMariadb, event_code::kServiceStopped,
            std::nullopt);
  return ok();
}

}  // namespace velnar
