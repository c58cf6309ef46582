#include "app/paths.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/beneath.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// An empty value is treated as unset: an empty home would make every process on the machine look
// like one of ours.
std::optional<std::string> env_value(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<fs::path> user_data_dir(const EnvLookup& env) {
  const auto xdg = env_value(env, "XDG_DATA_HOME");
  if (xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);  // a relative value is ignored
  if (const auto user_home = env_value(env, "HOME")) {
    return fs::path(*user_home) / ".local" / "share";
  }
  return std::nullopt;
}

namespace {

// A relative folder is taken from the working directory at start, once: later changes of the
// working directory must not move the home.
fs::path absolute_folder(const std::string& value) {
  std::error_code ec;
  fs::path absolute = fs::absolute(value, ec);
  return ec ? fs::path(value) : absolute;
}

Paths paths_under(const fs::path& home, const fs::path& app_data) {
  Paths p;
  p.home = home;
  p.bin = p.home / "bin";
  p.etc = p.home / "etc";
  p.logs = p.home / "logs";
  p.data = p.home / "data";
  p.app_data = app_data;
  p.db_file = p.app_data / "velnar.sqlite";
  return p;
}

}  // namespace

Paths resolve_paths_from(const EnvLookup& env) {
  auto value = [&](const char* name) { return env_value(env, name); };
  const auto user_home = value("HOME");

  fs::path home;
  if (auto given = value("VELNAR_HOME")) {
    home = absolute_folder(*given);
  } else {
    home = fs::path(user_home.value_or("")) / "Velnar";
  }

  fs::path app_data;
  if (auto data = value("VELNAR_DATA")) {
    app_data = absolute_folder(*data);
  } else if (auto user_data = user_data_dir(env)) {
    app_data = *user_data / "Velnar";
  } else {
    app_data = home / "appdata";
  }
  return paths_under(home, app_data);
}

Paths real_paths(const Paths& paths) {
  // As far as they exist: a home that is made later is made below its real parent.
  const auto real = [](const fs::path& folder) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(folder, ec);
    return ec || resolved.empty() ? folder : resolved;
  };
  return paths_under(real(paths.home), real(paths.app_data));
}

std::optional<std::string> process_env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  if (std::string_view(name) == "HOME") {
    // A service manager may start us without HOME; the account's own folder still stands.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
      return std::string(pw->pw_dir);
    }
  }
  return std::nullopt;
}

Paths resolve_paths() {
  return real_paths(resolve_paths_from(process_env));
}

namespace {

constexpr mode_t kPrivateFolder = 0700;

// Makes the folder private; answers whether it was already there.
Result<bool> make_private_folder(const fs::path& folder) {
  if (folder.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return fail(AppError::io(ec, folder.parent_path()));
  }
  if (::mkdir(folder.c_str(), kPrivateFolder) == 0) return false;
  if (errno != EEXIST) return fail(AppError::io_errno(errno, folder));
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail(AppError::io_errno(ENOTDIR, folder));
  return true;
}

}  // namespace

Status create_private_folder(const fs::path& folder) {
  TRY(make_private_folder(folder));
  return ok();
}

Status ensure_private_folder(const fs::path& folder) {
  if (!TRY(make_private_folder(folder))) return ok();
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(folder, ec))) return ok();
  // Opened without following a link, so the bits change on this folder and nowhere else.
  const platform::UniqueFd opened = TRY(io_result(platform::open_dir(folder), folder));
  const mode_t mode = TRY(io_result(platform::file_mode(opened), folder));
  if ((mode & 077) == 0) return ok();
  return io_result(platform::set_file_mode(opened, mode & ~mode_t{077}), folder);
}

fs::path php_ini_path(const fs::path& etc, std::string_view php_version) {
  return etc / "php" / php_version / "php.ini";
}
fs::path opcache_dir(const fs::path& root, std::string_view php_version) {
  return root / "tmp" / "opcache" / php_version;
}
fs::path phpmyadmin_dir(const fs::path& root) {
  return root / "apps" / "phpmyadmin";
}
fs::path composer_phar_path(const fs::path& bin) {
  return bin / "composer" / "composer.phar";
}
fs::path wp_cli_phar_path(const fs::path& bin) {
  return bin / "wp-cli" / "wp-cli.phar";
}
fs::path welcome_site_dir(const fs::path& root) {
  return root / "www" / "localhost";
}

std::string localhost_url(std::uint16_t web_port) {
  return web_port == 80 ? std::string("http://localhost/")
                        : fmt::format("http://localhost:{}/", web_port);
}

std::string phpmyadmin_url(std::uint16_t web_port) {
  return localhost_url(web_port) + "phpmyadmin/";
}

}  // namespace velnar
