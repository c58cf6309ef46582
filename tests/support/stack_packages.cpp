/*
 * Builds, once per process, package fixtures from the Debian binaries on this machine, each with a
 * download name and a file in the instance's temporary folder. StackPackages::get is the only way
 * in, and m_files maps each download name to the file that is served for it. serve_stack_packages
 * puts those files on a loopback server under "/archives/", and stack_manifest writes the manifest
 * that points at the same server, so both must be given one server.
 */
#include "tests/support/stack_packages.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "app/json_reader.hpp"
#include "tests/support/stack_home.hpp"

namespace velnar::test {

namespace fs = std::filesystem;

namespace {
// Octal file mode: the regular-file type bits plus rwxr-xr-x.
constexpr std::uint32_t kExecutable = 0100755;
}  // namespace

const StackPackages& StackPackages::get() {
  // A function-local static is built on the first call and initialised once even across threads;
  // if the constructor throws, the next call tries again.
  static const StackPackages packages;
  return packages;
}

// Big binaries are stored without compression: the archives only have to be real zip files.
StackPackages::StackPackages() {
  const fs::path d = m_dir.path();
  std::string bundle = "-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n";
  // The system CA file is used when it exists; otherwise the fixed text above is packaged.
  if (fs::is_regular_file("/etc/ssl/certs/ca-certificates.crt")) {
    bundle = read_file("/etc/ssl/certs/ca-certificates.crt");
  }
  add(PackageKind::Cacert, "2026-11-05", PackageFormat::File, make_file(d / "cacert.pem", bundle));

  add(PackageKind::Nginx, kNginxVersion, PackageFormat::Zip,
      make_zip(d / "nginx.zip",
               {{"nginx-1.22.1/"},
                {"nginx-1.22.1/nginx", read_file("/usr/sbin/nginx"), kExecutable, true},
                {"nginx-1.22.1/conf/mime.types", read_file("/etc/nginx/mime.types")},
                {"nginx-1.22.1/conf/fastcgi_params", read_file("/etc/nginx/fastcgi_params")}}));

  // php-cgi and php sit at the top of the zip and the modules under ext/, the modules with no mode
  // given.
  std::vector<ZipEntrySpec> php = {
      {"php-cgi", read_file("/usr/bin/php-cgi8.2"), kExecutable, true},
      {"php", read_file("/usr/bin/php8.2"), kExecutable, true}};
  for (const auto& entry : fs::directory_iterator("/usr/lib/php/20220829")) {
    if (entry.path().extension() == ".so") {
      php.push_back(
          {"ext/" + entry.path().filename().string(), read_file(entry.path()), std::nullopt, true});
    }
  }
  const FixtureFile php_zip = make_zip(d / "php.zip", php);
  add(PackageKind::Php, kPackagedPhp, PackageFormat::Zip, php_zip);
  // One zip is offered under two versions; the two download names still differ, so each gets its
  // own map entry.
  add(PackageKind::Php, kSecondPackagedPhp, PackageFormat::Zip, php_zip, false);

  add(PackageKind::Mariadb, kMariadbVersion, PackageFormat::Zip,
      make_zip(d / "mariadb.zip", {{"mariadb-10.11.19-linux/bin/mariadbd",
                                    read_file("/usr/sbin/mariadbd"), kExecutable, true}}));

  add(PackageKind::Wpcli, "2.12.0", PackageFormat::File,
      make_file(d / "wp-cli.phar", "<?php echo 'wp-cli stand-in ', PHP_VERSION, \"\\n\";\n"));
  add(PackageKind::Phpmyadmin, "5.2.3", PackageFormat::Zip,
      make_zip(d / "phpmyadmin.zip",
               {{"phpMyAdmin-5.2.3-all-languages/index.php",
                 "<?php echo ini_get('memory_limit'), ' ', getmypid(), \"\\n\";\n"}}));
  // Offered but never served.
  add(PackageKind::Node, "26.13.1", PackageFormat::Zip,
      {d / "node.zip", 41166246, std::string(64, 'a')}, false);
}

// Download names are "<kind>-<version>-<fixture file name>".
void StackPackages::add(PackageKind kind, const std::string& version, PackageFormat format,
                        const FixtureFile& file, bool is_default) {
  // Example: Php at 8.3.30 with php.zip is named "<enum_text(Php)>-8.3.30-php.zip". If a name
  // repeats, emplace keeps the first file.
  const std::string name =
      fmt::format("{}-{}-{}", enum_text(kind), version, file.path.filename().string());
  m_packages.push_back(fixture_package(kind, version, format, name, file, {}, is_default));
  m_files.emplace(name, file.path);
}

void serve_stack_packages(LoopbackHttpServer& server) {
  const StackPackages& all = StackPackages::get();
  for (const Package& p : all.packages()) {
    if (p.kind == PackageKind::Node) continue;
    server.route("/archives/" + p.file, {.body = read_file(all.file_of(p))});
  }
}

std::string stack_manifest(const LoopbackHttpServer& server, bool php_moved, bool composer) {
  std::vector<Package> packages = StackPackages::get().packages();
  for (Package& p : packages) {
    // The "/releases/" address is pushed before the "/archives/" one, so it comes first; the
    // server has no route for it.
    if (php_moved && p.kind == PackageKind::Php) p.urls.push_back(server.url("/releases/" + p.file));
    p.urls.push_back(server.url("/archives/" + p.file));
  }
  for (const Package& p : load_manifest(platform::Target::Linux).packages) {
    // Composer packages come from the Linux manifest unchanged, with their own addresses.
    if (composer && p.kind == PackageKind::Composer) packages.push_back(p);
  }
  return manifest_text(packages);
}

}  // namespace velnar::test
