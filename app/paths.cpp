#include "app/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace velnar {

namespace fs = std::filesystem;

Paths resolve_paths_from(const EnvLookup& env) {
  // An empty value is treated as unset: an empty home would make every process on the machine
  // look like one of ours.
  auto value = [&](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  const auto user_home = value("HOME");

  Paths p;
  if (auto home = value("VELNAR_HOME")) {
    p.home = *home;
  } else {
    p.home = fs::path(user_home.value_or("")) / "Velnar";
  }
  p.bin = p.home / "bin";
  p.etc = p.home / "etc";
  p.logs = p.home / "logs";
  p.data = p.home / "data";

  const auto xdg = value("XDG_DATA_HOME");
  if (auto data = value("VELNAR_DATA")) {
    p.app_data = *data;
  } else if (xdg && fs::path(*xdg).is_absolute()) {  // a relative XDG value is to be ignored
    p.app_data = fs::path(*xdg) / "Velnar";
  } else if (user_home) {
    p.app_data = fs::path(*user_home) / ".local" / "share" / "Velnar";
  } else {
    p.app_data = p.home / "appdata";
  }
  p.db_file = p.app_data / "velnar.sqlite";
  return p;
}

Paths resolve_paths() {
  return resolve_paths_from([](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    if (std::string_view(name) == "HOME") {
      // A service manager may start us without HOME; the account's own folder still stands.
      if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return std::string(pw->pw_dir);
      }
    }
    return std::nullopt;
  });
}

}  // namespace velnar
