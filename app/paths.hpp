#pragma once
// The home folder (components, configuration, logs, server data, sites, downloads) and the data
// folder (the application database and small files for other programs), resolved once at start.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

// Reads the process environment only; creates nothing. VELNAR_HOME wins for the home folder, else
// $HOME/Velnar; VELNAR_DATA wins for the data folder, else $XDG_DATA_HOME/Velnar, else
// $HOME/.local/share/Velnar, else <home>/appdata. An empty variable counts as unset.
Paths resolve_paths();
Paths resolve_paths_from(const EnvLookup& env);

}  // namespace velnar
