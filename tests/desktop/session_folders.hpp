#pragma once
// The folders one run of the program may touch, all inside one temporary folder: its home and data
// folders and the user's session folders (home, runtime, configuration, data, cache), and the
// environment that points a launch at them. Header-only: the desktop benchmark uses it too.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/paths.hpp"

namespace velnar::test {

// Creates the session folders under `root`; the runtime folder is the user's alone (0700).
inline void make_session_folders(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  for (const char* folder : {"runtime", "user", "config", "share", "cache"})
    fs::create_directories(root / folder);
  fs::permissions(root / "runtime", fs::perms::owner_all);
}

// HOME, VELNAR_HOME (root/home), VELNAR_DATA (root/data), the XDG folders, and the X11 backend
// without portals.
inline std::vector<std::pair<std::string, std::string>> session_environment(
    const std::filesystem::path& root) {
  return {{"HOME", (root / "user").string()},
          {"VELNAR_HOME", (root / "home").string()},
          {"VELNAR_DATA", (root / "data").string()},
          {"XDG_RUNTIME_DIR", (root / "runtime").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "share").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"GDK_BACKEND", "x11"},
          {"GTK_USE_PORTAL", "0"}};
}

// Makes the system's default handler for web addresses, plain files and folders a script that
// writes down what it was given, one line each, in `log`, and the environment it was started with
// (as `export -p` shows it) in `log` with ".env" added: `data_home` and `config_home` are the
// session's XDG_DATA_HOME and XDG_CONFIG_HOME.
inline void install_recording_opener(const std::filesystem::path& data_home,
                                     const std::filesystem::path& config_home,
                                     const std::filesystem::path& log) {
  namespace fs = std::filesystem;
  auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  const fs::path opener = log.parent_path() / "opener.sh";
  write(opener, "#!/bin/sh\nexport -p > '" + log.string() + ".env'\nprintf '%s\\n' \"$1\" >> '" +
                    log.string() + "'\n");
  fs::permissions(opener, fs::perms(0755));
  write(data_home / "applications" / "velnar-test-opener.desktop",
        "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + opener.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;"
            "inode/directory;\n");
  write(config_home / "mimeapps.list",
        "[Default Applications]\n"
        "x-scheme-handler/http=velnar-test-opener.desktop\n"
        "x-scheme-handler/https=velnar-test-opener.desktop\n"
        "text/plain=velnar-test-opener.desktop\n"
        "inode/directory=velnar-test-opener.desktop\n");
}

// The program's folders as a launch with session_environment(root) resolves them.
inline Paths session_paths(const std::filesystem::path& root) {
  const auto environment = session_environment(root);
  return resolve_paths_from([&](const char* name) -> std::optional<std::string> {
    for (const auto& [variable, value] : environment) {
      if (variable == name) return value;
    }
    return std::nullopt;
  });
}

}  // namespace velnar::test
