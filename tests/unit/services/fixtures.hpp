#pragma once
// Configuration inputs shared by the rendering tests: a Windows home (for the Windows rendering)
// and a Linux one, with two PHP pools.

#include <string>
#include <vector>

#include "app/paths.hpp"
#include "services/config.hpp"

namespace velnar::test {

inline Paths paths_under(const std::filesystem::path& home) {
  Paths paths;
  paths.home = home;
  paths.bin = home / "bin";
  paths.etc = home / "etc";
  paths.logs = home / "logs";
  paths.data = home / "data";
  return paths;
}

inline Paths windows_paths() {
  return paths_under("C:\\Velnar");
}

inline ConfigTarget windows_target() {
  return {platform::Target::Windows, false};
}
inline ConfigTarget linux_target(bool as_root = false) {
  return {platform::Target::Linux, as_root};
}

// An installed runtime of the kind under `bin` (<bin>/<kind>/<version>), its executable named as on
// Linux.
inline InstalledComponent runtime(RuntimeKind kind, const std::string& version,
                                  const std::filesystem::path& bin) {
  const std::filesystem::path dir = bin / std::string(enum_text(kind)) / version;
  return {kind, version, dir, dir / runtime_executable_candidates(kind, platform::Target::Linux)[0],
          true};
}

// PHP 8.3.14 (active) on 9830-9833 and 8.2.20 on 9820-9823, runtimes under `bin`.
inline ServerConfig two_pool_config(const std::filesystem::path& bin) {
  ServerConfig config;
  const InstalledComponent php83 = runtime(RuntimeKind::Php, "8.3.14", bin);
  const InstalledComponent php82 = runtime(RuntimeKind::Php, "8.2.20", bin);
  config.pools = {{php83, {9830, 9831, 9832, 9833}}, {php82, {9820, 9821, 9822, 9823}}};
  config.nginx_runtime = runtime(RuntimeKind::Nginx, "1.26.2", bin);
  config.active_runtime = php83;
  return config;
}

inline SiteConfig site(std::string name, std::filesystem::path web_root) {
  SiteConfig s;
  s.name = name;
  s.domain = name + ".test";
  s.web_root = std::move(web_root);
  s.upstream = "velnar_php_83";
  s.kind = "php";
  s.php_version = "8.3.14";
  return s;
}

}  // namespace velnar::test
