#pragma once
// The component packages of a whole stack, built once per program from Debian's binaries: nginx,
// PHP (php-cgi, the command-line php and every module), MariaDB's server, and stand-ins for what
// is no server (the CA bundle, WP-CLI, phpMyAdmin as a page that shows the PHP settings). Each has
// its true size and digest, so a test build installs them from a loopback server through
// VELNAR_TEST_MANIFEST exactly as from the publishers. Composer is the distribution's, as the
// Linux manifest names it (distribution_composer.hpp seeds its files).

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "components/manifest.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

// PHP is offered twice, the same Debian binary under two versions: the first is part of a full
// installation, the second only installed on request.
inline constexpr const char* kPackagedPhp = "8.3.30";
inline constexpr const char* kSecondPackagedPhp = "8.2.30";

class StackPackages {
 public:
  // Built on first use; throws when Debian's binaries are not as expected.
  static const StackPackages& get();
  // What the manifest says of each package, without addresses. Node.js is offered but has no
  // file: it is never served.
  const std::vector<Package>& packages() const { return m_packages; }
  // The fixture file of a package served under its download name.
  const std::filesystem::path& file_of(const Package& p) const { return m_files.at(p.file); }

 private:
  StackPackages();
  void add(PackageKind kind, const std::string& version, PackageFormat format,
           const FixtureFile& file, bool is_default = true);

  TempDir m_dir;
  std::vector<Package> m_packages;
  std::map<std::string, std::filesystem::path> m_files;
};

// Serves every package that has a file at "/archives/<download name>".
void serve_stack_packages(LoopbackHttpServer& server);

// The manifest naming the packages at the server's "/archives/", and the Linux manifest's
// Composer unless `composer` is false. With `php_moved` each PHP
// version's first address is "/releases/<name>" (which answers 404, as a version that has left
// the publisher's release folder does).
std::string stack_manifest(const LoopbackHttpServer& server, bool php_moved = false,
                           bool composer = true);

}  // namespace velnar::test
