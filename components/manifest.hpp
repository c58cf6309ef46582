#pragma once
// The built-in component manifest (components.json, compiled into the program): what can be
// installed, in which version, from where and with which digest; where each package goes; and the
// package list the interface shows.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/paths.hpp"
#include "components/runtimes.hpp"
#include "platform/target.hpp"

namespace velnar {

enum class PackageKind : std::uint8_t {
  Cacert,
  Nginx,
  Php,
  Mariadb,
  Composer,
  Wpcli,
  Phpmyadmin,
  Node,
};

template <>
struct EnumTexts<PackageKind> {
  static constexpr EnumText<PackageKind> values[] = {{"cacert", PackageKind::Cacert},
                                                     {"nginx", PackageKind::Nginx},
                                                     {"php", PackageKind::Php},
                                                     {"mariadb", PackageKind::Mariadb},
                                                     {"composer", PackageKind::Composer},
                                                     {"wpcli", PackageKind::Wpcli},
                                                     {"phpmyadmin", PackageKind::Phpmyadmin},
                                                     {"node", PackageKind::Node}};
};

// How a package becomes the installed component: a zip archive extracted into a new directory,
// a single file placed as it is, the distribution's packages (.deb files fetched with apt and
// mapped into the component's folder), or a file the system itself provides.
enum class PackageFormat : std::uint8_t { Zip, File, Deb, System };
template <>
struct EnumTexts<PackageFormat> {
  static constexpr EnumText<PackageFormat> values[] = {{"zip", PackageFormat::Zip},
                                                       {"file", PackageFormat::File},
                                                       {"deb", PackageFormat::Deb},
                                                       {"system", PackageFormat::System}};
};

// One .deb file of a distribution package, as the package index describes the version to install.
struct DebFile {
  std::string package;       // "php8.2-cgi"
  std::string version;       // the full candidate version, "8.2.36-1~deb12u1"
  std::string file;          // the pool file's name, "php8.2-cgi_8.2.36-1~deb12u1_amd64.deb"
  std::uint64_t size = 0;    // the index's Size
  std::string sha256;        // the index's SHA256
  std::uint64_t installed_size = 0;  // the index's Installed-Size, in bytes

  friend bool operator==(const DebFile&, const DebFile&) = default;
};

// The packages a deb package's files need besides its own list, found in the index's records:
// every package its packages depend on, directly or through one another, whose name matches a
// pattern of `follow` and none of `leave_out` (shell patterns, "php-*").
struct DebDependencies {
  std::vector<std::string> follow;
  std::vector<std::string> leave_out;

  friend bool operator==(const DebDependencies&, const DebDependencies&) = default;
};

struct Package {
  PackageKind kind = PackageKind::Cacert;
  std::string version;
  bool is_default = false;  // part of a full installation
  PackageFormat format = PackageFormat::File;
  std::string file;  // download file name, also its name in the download cache
  std::uint64_t size = 0;
  std::string sha256;  // expected digest, 64 lower-case hex characters
  std::string sha256_source;
  std::vector<std::string> urls;  // tried in this order
  // deb: the distribution's packages; the first one's candidate names the component's version.
  // Its `version` and `size` stay empty until the package index is asked (package_index.hpp),
  // which also fills `deb_files`.
  std::vector<std::string> debs;
  std::vector<DebFile> deb_files;
  // deb: what comes along with `debs` (Composer's libraries); the index adds what it finds to
  // `debs`.
  std::optional<DebDependencies> dependencies;
  // system: the file the system provides; present means installed, and nothing is downloaded.
  std::filesystem::path system_path;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::vector<Package> packages;
};

// Reads a manifest document strictly: every field present with its type, kinds and formats known,
// schema 1. Unknown keys are skipped. A zip or file package has the nine keys kind, version,
// default, format, file, size, sha256, sha256Source and urls; a deb package kind, default, format
// and debs (a non-empty list), and may have dependencies ({"follow": [...], "leaveOut": [...]});
// a system package kind, default, format and path (absolute). The error is Internal with the
// reader's description.
[[nodiscard]] Result<Manifest> parse_manifest(std::string_view text);

// A fresh copy of the built-in manifest of a target: the publishers' Windows builds for Windows,
// the distribution's packages for Linux. It is part of the build, so a document that does not
// read is a defect of the build: the process ends rather than return a partial list. Test builds
// read the file named by VELNAR_TEST_MANIFEST instead when that variable is set; other builds
// have no way to change the manifest at run time.
Manifest load_manifest(platform::Target target = platform::kTarget);

// The packages of a full installation: `default` ones, smallest download first, equal sizes in
// document order. The pointers refer into `packages`.
std::vector<const Package*> default_packages(const std::vector<Package>& packages);

// The runtime a package's builds are scanned as (nginx, PHP, MariaDB, Node); none for the rest.
std::optional<RuntimeKind> package_runtime(PackageKind kind);

// Where a package is installed: versioned folders for nginx, PHP, MariaDB and Node, fixed places
// for the CA bundle, Composer, WP-CLI and phpMyAdmin; a system package is its system file. The
// distribution's Composer has a versioned folder too (<bin>/composer/<version>).
std::filesystem::path package_target_path(const Package& package, const Paths& paths);

// A zip package is present when its target is a directory, a file or system package when its
// target is a regular file; links are followed, and a target that cannot be read counts as
// absent. The present version is then the package's own.
//
// A deb package is present when a build of its kind is installed, whatever its version: the
// distribution moves its candidate on with every point release, and a working build must not
// turn absent (nor get a second one beside it) because of that. The present version is the
// candidate's when that very build is installed, else the newest installed build's (for PHP the
// newest usable one). Builds are those the runtime scan finds, and for Composer a version folder
// holding its launcher (composer_builds).
std::optional<std::string> package_present_version(const Package& package, const Paths& paths);
bool package_installed(const Package& package, const Paths& paths);

// Whether exactly this package is present: for a deb package the folder of its own version (the
// candidate's); never before that version is known. Other packages as package_installed.
bool package_version_installed(const Package& package, const Paths& paths);

// The system's CA bundle on Linux (Debian's ca-certificates), which the Linux manifest's cacert
// package names.
inline constexpr std::string_view kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// One {kind, version, size, installed} per default package of `manifest`, in their order. An
// installed package shows the present version (package_present_version); the size is always the
// manifest's, for a deb package the index's download size of its candidate.
nlohmann::ordered_json package_statuses(const Manifest& manifest, const Paths& paths);

}  // namespace velnar
