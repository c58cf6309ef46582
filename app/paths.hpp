#pragma once
// The home folder (components, configuration, logs, server data, sites, downloads) and the data
// folder (the application database and small files for other programs), resolved once at start;
// the fixed places under them, and the local phpMyAdmin address.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace velnar {

struct Paths {
  std::filesystem::path home;
  std::filesystem::path bin;
  std::filesystem::path etc;
  std::filesystem::path logs;
  std::filesystem::path data;
  std::filesystem::path app_data;
  std::filesystem::path db_file;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment; HOME falls back to the account's own folder when it is not set.
std::optional<std::string> process_env(const char* name);

// The folders the environment names; creates nothing. VELNAR_HOME wins for the home folder, else
// $HOME/Velnar; VELNAR_DATA wins for the data folder, else $XDG_DATA_HOME/Velnar, else
// $HOME/.local/share/Velnar, else <home>/appdata. An empty variable counts as unset; a relative
// VELNAR_HOME or VELNAR_DATA is made absolute against the working directory.
Paths resolve_paths_from(const EnvLookup& env);

// The same folders by their real paths, links resolved as far as the folders exist. The kernel
// names a running program by its real path, so our own servers are recognised only against a
// real home (a home reached through a link otherwise owns nothing).
Paths real_paths(const Paths& paths);

// The folders of this process's environment, by their real paths: what the program uses from the
// start on.
Paths resolve_paths();

// The user's own data folder, where per-user programs keep their files (the stand-in for
// LOCALAPPDATA and APPDATA): $XDG_DATA_HOME when it is absolute, else $HOME/.local/share; none
// when neither is set. An empty variable counts as unset.
std::optional<std::filesystem::path> user_data_dir(const EnvLookup& env);

// Makes `folder` with any missing parents. The folder itself, when made here, gets no access for
// other accounts (0700); one that exists keeps its mode: the home and the data folder may be
// folders the user chose. Io when it cannot be made or is not a folder.
[[nodiscard]] Status create_private_folder(const std::filesystem::path& folder);

// The same for a folder of our own that holds what other accounts must not see (sessions,
// uploads, logs, configuration): an existing one loses any access for others too. A link in its
// place is left as it is (whoever made it chose where it leads).
[[nodiscard]] Status ensure_private_folder(const std::filesystem::path& folder);

std::filesystem::path php_ini_path(const std::filesystem::path& etc, std::string_view php_version);
std::filesystem::path opcache_dir(const std::filesystem::path& root, std::string_view php_version);
std::filesystem::path phpmyadmin_dir(const std::filesystem::path& root);
// The shared tools' archives: <bin>/composer/composer.phar and <bin>/wp-cli/wp-cli.phar.
std::filesystem::path composer_phar_path(const std::filesystem::path& bin);
std::filesystem::path wp_cli_phar_path(const std::filesystem::path& bin);
std::filesystem::path welcome_site_dir(const std::filesystem::path& root);

// The local root site: "http://localhost/", or with ":<port>" when the port is not 80.
std::string localhost_url(std::uint16_t web_port);
// "http://localhost/phpmyadmin/", or with ":<port>" when the port is not 80.
std::string phpmyadmin_url(std::uint16_t web_port);

}  // namespace velnar
