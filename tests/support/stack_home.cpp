/*
 * Builds test homes: runtime folders, project rows, service ports and pool ports. Each runtime
 * folder is paths.bin / enum_text(kind) / version, and its executable takes the first name
 * runtime_executable_candidates gives for the kind, so the scan finds it there. The add_stand_in
 * functions write a shell script that exits 1 in that place, while the add_debian functions copy
 * the servers installed on this machine. The database helpers take db_lock on the AppState and
 * throw std::runtime_error when the lock or a statement fails. The pool helpers pick port blocks
 * that are free now and hold them for this process.
 */
#include "tests/support/stack_home.hpp"

#include <algorithm>
#include <stdexcept>

#include "app/service_rows.hpp"
#include "app/settings.hpp"
#include "components/package_index.hpp"
#include "tests/support/apt_fixture.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

namespace fs = std::filesystem;

namespace {

const fs::path kDebianNginx = "/usr/sbin/nginx";
const fs::path kDebianPhpCgi = "/usr/bin/php-cgi8.2";
const fs::path kDebianPhp = "/usr/bin/php8.2";
const fs::path kDebianPhpModules = "/usr/lib/php/20220829";
const fs::path kDebianMariadbd = "/usr/sbin/mariadbd";

// Example: Nginx at "1.26.2" lands in paths.bin / enum_text(Nginx) / "1.26.2"; every component()
// folder is built here.
fs::path runtime_dir(const Paths& paths, RuntimeKind kind, const std::string& version) {
  return paths.bin / std::string(enum_text(kind)) / version;
}

// Copies `program` to `target` (the folder is created), keeping it executable.
fs::path copy_as(const fs::path& program, const fs::path& target) {
  // copy_program answers the path it copied to inside the target's folder; when that is not
  // `target`, a rename gives the file its target name, as when php8.2 becomes "php".
  const fs::path copied = copy_program(program, target.parent_path());
  if (copied != target) fs::rename(copied, target);
  return target;
}

InstalledComponent component(const Paths& paths, RuntimeKind kind, const std::string& version) {
  const fs::path dir = runtime_dir(paths, kind, version);
  // The executable is the kind's first candidate name inside the version folder, which is where
  // the add functions put the program.
  return {kind, version, dir, dir / runtime_executable_candidates(kind)[0], true};
}

template <class... Args>
void execute(AppState& state, std::string_view sql, const Args&... args) {
  auto db = db_lock(state);
  if (!db) throw std::runtime_error("database lock");
  if (auto done = (*db)->execute(sql, args...); !done) {
    throw std::runtime_error(done.error().diagnostic());
  }
}

}  // namespace

bool debian_servers_present() {
  for (const char* program : {"/usr/sbin/nginx", "/usr/bin/php-cgi8.2", "/usr/sbin/mariadbd",
                              "/usr/bin/mariadb-install-db", "/usr/bin/mariadb-admin",
                              "/usr/bin/mariadb", "/usr/bin/curl"}) {
    // One missing program is enough to answer false, so a test can skip instead of failing on a
    // machine without these packages.
    if (!fs::exists(program)) return false;
  }
  return true;
}

InstalledComponent add_stand_in_runtime(const Paths& paths, RuntimeKind kind,
                                        const std::string& version) {
  InstalledComponent c = component(paths, kind, version);
  // The script exits 1 at once, and owner_all replaces the mode so only the owner may read, write
  // and run it.
  write_file(c.executable, "#!/bin/sh\nexit 1\n");
  fs::permissions(c.executable, fs::perms::owner_all);
  return c;
}

void add_stand_in_web_stack(const Paths& paths, const std::string& php_version) {
  // This nginx takes the fixed version "1.26.2", not kNginxVersion, which the Debian copy uses.
  const InstalledComponent nginx = add_stand_in_runtime(paths, RuntimeKind::Nginx, "1.26.2");
  write_file(nginx.dir / "conf" / "mime.types", "types { text/html html; }\n");
  write_file(nginx.dir / "conf" / "fastcgi_params", "fastcgi_param A b;\n");
  const InstalledComponent php = add_stand_in_runtime(paths, RuntimeKind::Php, php_version);
  // The extension files are empty; only their names are laid down.
  for (const char* file : {"curl.so", "mbstring.so", "opcache.so"})
    write_file(php.dir / "ext" / file, "");
}

InstalledComponent add_debian_nginx(const Paths& paths) {
  InstalledComponent c = component(paths, RuntimeKind::Nginx, kNginxVersion);
  copy_as(kDebianNginx, c.executable);
  for (const char* name : {"mime.types", "fastcgi_params"}) {
    fs::create_directories(c.dir / "conf");
    // overwrite_existing lets the same home be filled twice without an error.
    fs::copy_file(fs::path("/etc/nginx") / name, c.dir / "conf" / name,
                  fs::copy_options::overwrite_existing);
  }
  return c;
}

std::optional<fs::path> debian_nginx_package(const fs::path& folder, std::string& why) {
  const auto version = installed_version("nginx");
  if (!version) {
    why = "Debian's nginx is not installed";
    return std::nullopt;
  }
  // The query pins the exact installed version, as "nginx=<version>".
  const RunResult shown = run({"/usr/bin/apt-cache", "show", "nginx=" + *version});
  const auto records = parse_apt_records(shown.output);
  // Takes the first record of that version that carries a size, a 64-character SHA-256 in hex and
  // a file name; other records are ignored.
  const auto record = std::find_if(records.begin(), records.end(), [&](const IndexRecord& r) {
    return r.version == *version && r.size && r.sha256.size() == 64 && !r.filename.empty();
  });
  // A failed apt-cache run counts as no record, even when some records were parsed.
  if (shown.code != 0 || record == records.end()) {
    why = "the package index has no record of nginx " + *version;
    return std::nullopt;
  }
  // Only the last part of the index's file name is used, both for apt's cache and for the
  // downloaded file in `folder`.
  const std::string name = fs::path(record->filename).filename().string();
  const auto recorded = [&](const fs::path& file) {
    // The error_code overload makes a missing file answer false instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(file, ec) && describe_file(file).sha256 == record->sha256;
  };
  // apt's own cached copy is taken when its digest matches, so no download is needed.
  if (const fs::path cached = fs::path("/var/cache/apt/archives") / name; recorded(cached)) {
    return cached;
  }
  fs::create_directories(folder);
  const RunResult fetched =
      run({"/bin/sh", "-c", "cd \"$1\" && exec /usr/bin/apt-get download -q \"$2\"", "sh",
           folder.string(), "nginx=" + *version});
  // The download's exit code is not read: only a file with the index's digest counts, and
  // otherwise apt-get's output becomes the reason.
  if (recorded(folder / name)) return folder / name;
  why = "nginx " + *version + " cannot be downloaded: " + fetched.output;
  return std::nullopt;
}

InstalledComponent add_debian_php(const Paths& paths, const std::string& version) {
  InstalledComponent c = component(paths, RuntimeKind::Php, version);
  // php-cgi8.2 becomes the kind's executable, and php8.2 is copied beside it as "php".
  copy_as(kDebianPhpCgi, c.executable);
  copy_as(kDebianPhp, c.dir / "php");
  fs::create_directories(c.dir / "ext");
  // Only the ".so" files are copied, each under its own name in ext; directory_iterator throws if
  // the module folder is missing.
  for (const auto& entry : fs::directory_iterator(kDebianPhpModules)) {
    if (entry.path().extension() == ".so") {
      fs::copy_file(entry.path(), c.dir / "ext" / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
  }
  return c;
}

InstalledComponent add_debian_mariadb(const Paths& paths) {
  InstalledComponent c = component(paths, RuntimeKind::Mariadb, kMariadbVersion);
  // Only mariadbd is copied; its install, admin and client programs stay where they are.
  copy_as(kDebianMariadbd, c.executable);
  return c;
}

std::int64_t add_project(AppState& state, const ProjectRow& row) {
  auto db = db_lock(state);
  if (!db) throw std::runtime_error("database lock");
  // The placeholders bind in order. For web_root /w/site/public and name "a", root_path is /w/site
  // and domain is "a.test", and https is stored as 1 or 0.
  const auto done = (*db)->execute(
      "INSERT INTO projects (name, kind, root_path, web_root, domain, php_version, "
      "https_enabled, db_name, node_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      row.name, row.kind, row.web_root.parent_path().string(), row.web_root.string(),
      row.name + ".test", row.php_version, row.https ? 1 : 0, row.db_name, row.node_version);
  if (!done) throw std::runtime_error(done.error().diagnostic());
  // The row id is read while `db` still holds the lock, so no other insert can come between the
  // statement and the read.
  return (*db)->last_insert_rowid();
}

void add_project(AppState& state, const std::string& name, const fs::path& web_root, bool https,
                 const std::optional<std::string>& php_version) {
  // The aggregate order is name, web_root, kind, https, php_version, db_name; node_version keeps
  // its default.
  add_project(state, ProjectRow{name, web_root, "php", https, php_version, std::nullopt});
}

void set_service_ports(AppState& state, std::uint16_t http, std::uint16_t https, std::uint16_t db) {
  {
    // This inner scope releases the lock before execute below takes its own.
    auto lock = db_lock(state);
    if (!lock) throw std::runtime_error("database lock");
    if (!update_service_port(**lock, "nginx", http) ||
        !update_service_port(**lock, "mariadb", db)) {
      throw std::runtime_error("update_service_port");
    }
  }
  // Nothing of the system changes the HTTPS port yet: the row is written directly.
  execute(state, "UPDATE services SET ssl_port = ?1 WHERE id = 'nginx'", https);
}

PortList put_pool_on_free_ports(AppState& state, const std::string& version, std::uint16_t low,
                                std::uint16_t high) {
  // The base comes from free_port_block over [low, high] and is stored as decimal text under the
  // version's pool key; pool_ports(base) gives the ports from it.
  const std::uint16_t base = free_port_block(kPoolSize, low, high);
  set_setting(state, php_pool_key(version), std::to_string(base));
  return pool_ports(base);
}

std::vector<std::uint16_t> hold_first_pool_candidates(std::size_t count) {
  std::vector<std::uint16_t> clear;
  // Candidates start at kPoolBaseMin and step by kPoolCandidateStep until kPoolCandidateLast is
  // passed or `count` bases are held. A count of 0 answers an empty list at once.
  for (std::uint16_t base = kPoolBaseMin; base <= kPoolCandidateLast && clear.size() < count;
       base = static_cast<std::uint16_t>(base + kPoolCandidateStep)) {
    // A candidate whose block cannot be held is skipped, so the bases answered need not be
    // consecutive candidates.
    if (hold_free_block(base, kPoolSize)) clear.push_back(base);
  }
  return clear;
}

}  // namespace velnar::test
