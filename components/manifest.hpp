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

namespace velnar {

struct AppState;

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

// A zip archive extracted into a new directory, or a single file placed as it is.
enum class PackageFormat : std::uint8_t { Zip, File };
template <>
struct EnumTexts<PackageFormat> {
  static constexpr EnumText<PackageFormat> values[] = {{"zip", PackageFormat::Zip},
                                                       {"file", PackageFormat::File}};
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
};

struct Manifest {
  std::uint32_t schema = 0;
  std::vector<Package> packages;
};

// Reads a manifest document strictly: every field present with its type, kinds and formats known,
// schema 1. Unknown keys are skipped. The error is Internal with the reader's description.
[[nodiscard]] Result<Manifest> parse_manifest(std::string_view text);

// A fresh copy of the built-in manifest. It is part of the build, so a document that does not
// read is a defect of the build: the process ends rather than return a partial list. Test builds
// read the file named by VELNAR_TEST_MANIFEST instead when that variable is set; other builds
// have no way to change the manifest at run time.
Manifest load_manifest();

// The packages of a full installation: `default` ones, smallest download first, equal sizes in
// document order. The pointers refer into `packages`.
std::vector<const Package*> default_packages(const std::vector<Package>& packages);

// Where a package is installed: versioned folders for nginx, PHP, MariaDB and Node, fixed places
// for the CA bundle, Composer, WP-CLI and phpMyAdmin.
std::filesystem::path package_target_path(const Package& package, const Paths& paths);

// A zip package is present when its target is a directory, a file package when its target is a
// regular file; links are followed, and a target that cannot be read counts as absent.
bool package_installed(const Package& package, const Paths& paths);

// One {kind, version, size, installed} per default package of `manifest`, in their order.
nlohmann::ordered_json package_statuses(const Manifest& manifest, const Paths& paths);

// The command get_packages: the statuses of the built-in manifest's default packages. Takes no
// lock and reads no database, so it answers at once, also while an installation runs.
nlohmann::ordered_json get_packages(AppState& state);

}  // namespace velnar
