/*
 * Reads the manifest JSON into Package records and answers where each package goes and whether it
 * is already present. parse_manifest turns text into a document; read_manifest walks the
 * `packages` array, and read_package hands deb and system entries to read_provided. Each read
 * error becomes a text naming the field, prefixed with `packages[i]`, and is wrapped as an
 * Internal error. load_manifest picks the embedded text by target and ends the process on any
 * failure. Presence checks use package_target_path for zip, file and system packages, and the
 * installed-build scan for deb packages.
 */
#include "components/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/text_file.hpp"
#include "components/composer.hpp"
#include "components/runtimes.hpp"
#include "platform/json.hpp"

namespace velnar {

namespace detail {
// The two embedded texts; load_manifest chooses one by target.
std::string_view embedded_components_json();        // generated from components.json
std::string_view embedded_components_linux_json();  // generated from components-linux.json
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A field that does not read is worded "`{key}` {complaint}" ("`size` must be an unsigned
// integer"); a missing one as the record reader says it, "missing field `{key}`".
template <class T>
ArgResult<T> manifest_field(const RecordReader& record, std::string_view key,
                            std::string_view complaint) {
  auto value = record.field<T>(key);
  // A key that is present but fails to read gets the caller's complaint. A missing key keeps the
  // reader's own error, so both wordings come from this one helper.
  if (!value && record.find(key) != nullptr) {
    return std::unexpected(fmt::format("`{}` {}", key, complaint));
  }
  return value;
}

// Reads the key as a string, then maps it through the enum's text table. For example, "format":
// "tar" gives "unknown format `tar`", while "format": 3 gives "`format` must be a string".
template <TextEnum E>
ArgResult<E> manifest_choice(const RecordReader& record, std::string_view key) {
  const std::string text = TRY_READ(manifest_field<std::string>(record, key, "must be a string"));
  const auto value = enum_from_text<E>(text);
  if (!value) return std::unexpected(fmt::format("unknown {} `{}`", key, text));
  return *value;
}

ArgResult<std::vector<std::string>> manifest_texts(const RecordReader& record,
                                                   std::string_view key) {
  const json* value = record.find(key);
  // The complaint depends on the value's shape. A present array with a non-string element gets
  // "must hold strings"; any other present non-array gets "must be an array".
  const bool is_array = value != nullptr && json_elements(*value).has_value();
  return manifest_field<std::vector<std::string>>(record, key,
                                                  is_array ? "must hold strings" : "must be an array");
}

// A package of the distribution or of the system names no file of ours: no version, size,
// digest or address.
bool provided_by_system(const RecordReader& record) {
  const json* format = record.find("format");
  // Only a string format naming deb or system routes to read_provided. A missing or unknown format
  // falls through to read_package, whose manifest_choice then reports it.
  if (format == nullptr || !format->is_string()) return false;
  const auto value = enum_from_text<PackageFormat>(format->get<std::string>());
  return value == PackageFormat::Deb || value == PackageFormat::System;
}

// {"follow": [patterns], "leaveOut": [patterns]}, both required.
ArgResult<DebDependencies> read_dependencies(const json& value) {
  const auto record = RecordReader::open(value, "DebDependencies");
  // RecordReader::open fails for anything but an object, e.g. a list given as `dependencies`.
  if (!record) return std::unexpected(std::string("`dependencies` must be an object"));
  DebDependencies dependencies;
  dependencies.follow = TRY_READ(manifest_texts(*record, "follow"));
  dependencies.leave_out = TRY_READ(manifest_texts(*record, "leaveOut"));
  return dependencies;
}

ArgResult<Package> read_provided(const RecordReader& record) {
  Package p;
  p.kind = TRY_READ(manifest_choice<PackageKind>(record, "kind"));
  p.is_default = TRY_READ(manifest_field<bool>(record, "default", "must be a boolean"));
  p.format = TRY_READ(manifest_choice<PackageFormat>(record, "format"));
  if (p.format == PackageFormat::Deb) {
    // The versions come from the distribution's package index when they are needed.
    p.debs = TRY_READ(manifest_texts(record, "debs"));
    // The list must not be empty, because its first entry's candidate later names the component's
    // version.
    if (p.debs.empty()) return std::unexpected(std::string("`debs` must not be empty"));
    // `dependencies` is optional. Its errors get the key as a prefix, e.g. "`dependencies`:
    // missing field `follow`".
    if (const json* dependencies = record.find("dependencies")) {
      auto read = read_dependencies(*dependencies);
      if (!read) return std::unexpected(fmt::format("`dependencies`: {}", read.error()));
      p.dependencies = std::move(*read);
    }
    return p;
  }
  // Checked on the stored path itself: a named copy of the text made GCC 12 at -O3 warn of an
  // uninitialised read inside the string, which the release build treats as an error.
  p.system_path = TRY_READ(manifest_field<std::string>(record, "path", "must be a string"));
  if (!p.system_path.is_absolute()) return std::unexpected(std::string("`path` must be absolute"));
  return p;
}

ArgResult<Package> read_package(const json& value, std::size_t index) {
  const auto record = RecordReader::open(value, "Package");
  if (!record) return std::unexpected(fmt::format("packages[{}] must be an object", index));
  // Deb and system entries skip the nine download fields below, so their absence is not an error.
  if (provided_by_system(*record)) return read_provided(*record);
  Package p;
  p.kind = TRY_READ(manifest_choice<PackageKind>(*record, "kind"));
  p.version = TRY_READ(manifest_field<std::string>(*record, "version", "must be a string"));
  p.is_default = TRY_READ(manifest_field<bool>(*record, "default", "must be a boolean"));
  p.format = TRY_READ(manifest_choice<PackageFormat>(*record, "format"));
  p.file = TRY_READ(manifest_field<std::string>(*record, "file", "must be a string"));
  // Only integers written without sign or fraction count.
  p.size = TRY_READ(manifest_field<std::uint64_t>(*record, "size", "must be an unsigned integer"));
  p.sha256 = TRY_READ(manifest_field<std::string>(*record, "sha256", "must be a string"));
  p.sha256_source =
      TRY_READ(manifest_field<std::string>(*record, "sha256Source", "must be a string"));
  p.urls = TRY_READ(manifest_texts(*record, "urls"));
  return p;
}

ArgResult<Manifest> read_manifest(const json& document) {
  const auto record = RecordReader::open(document, "Manifest");
  if (!record) return std::unexpected(std::string("the document must be an object"));
  Manifest manifest;
  manifest.schema =
      TRY_READ(manifest_field<std::uint32_t>(*record, "schema", "must be an unsigned integer"));
  const json* packages = record->find("packages");
  if (packages == nullptr) return std::unexpected(std::string("missing field `packages`"));
  // The index of each failing element is carried into the message, e.g. "packages[3]: `size` must
  // be an unsigned integer".
  const auto elements = json_elements(*packages);
  if (!elements) return std::unexpected(std::string("`packages` must be an array"));
  for (std::size_t i = 0; i < elements->size(); ++i) {
    auto package = read_package((*elements)[i], i);
    // The first bad element aborts the whole read, so no partial manifest is ever returned.
    if (!package) return std::unexpected(fmt::format("packages[{}]: {}", i, package.error()));
    manifest.packages.push_back(std::move(*package));
  }
  return manifest;
}

// The versions of a kind's installed builds, newest first: what the runtime scan finds (for PHP
// only the builds the system can use), and for Composer the version folders with their launcher.
std::vector<std::string> installed_versions(PackageKind kind, const Paths& paths) {
  std::vector<std::string> versions;
  // Composer builds are version folders holding a launcher, so they are listed by composer_builds
  // rather than by the runtime scan.
  if (kind == PackageKind::Composer) {
    for (const ComposerBuild& build : composer_builds(paths.bin))
      versions.push_back(build.version);
    return versions;
  }
  const std::optional<RuntimeKind> runtime = package_runtime(kind);
  // Kinds with no runtime (cacert, wpcli, phpmyadmin) give an empty list. A deb package of such a
  // kind therefore never counts as present.
  if (!runtime) return versions;
  for (const InstalledComponent& build : scan_component_dir(paths.bin, *runtime)) {
    // Builds the scan marks unsupported are left out, so they do not make a package present.
    if (build.supported) versions.push_back(build.version);
  }
  return versions;
}

Manifest load_manifest_text(std::string_view text) {
  auto manifest = parse_manifest(text);
  if (!manifest) {
    // Only an Internal error carries text to show; any other error yields an empty detail.
    const auto* e = manifest.error().get<err::Internal>();
    fatal(fmt::format("gömülü components.json geçerli olmalı: {}", e ? e->text : ""));
  }
  // parse_manifest accepts any schema number, so the check that the embedded manifest is schema 1
  // is made here.
  if (manifest->schema != 1) fatal("gömülü bildirim şeması desteklenmiyor");
  return std::move(*manifest);
}

}  // namespace

// Maps the four runtime kinds to their scan kind; the other kinds break out of the switch and get
// nullopt.
std::optional<RuntimeKind> package_runtime(PackageKind kind) {
  switch (kind) {
    case PackageKind::Nginx:
      return RuntimeKind::Nginx;
    case PackageKind::Php:
      return RuntimeKind::Php;
    case PackageKind::Mariadb:
      return RuntimeKind::Mariadb;
    case PackageKind::Node:
      return RuntimeKind::Node;
    case PackageKind::Cacert:
    case PackageKind::Composer:
    case PackageKind::Wpcli:
    case PackageKind::Phpmyadmin:
      break;
  }
  return std::nullopt;
}

Result<Manifest> parse_manifest(std::string_view text) {
  const auto document = platform::parse_json(text);
  // Both JSON syntax errors and reader errors become Internal errors.
  if (!document) return fail(AppError::internal(document.error()));
  auto manifest = read_manifest(*document->value);
  if (!manifest) return fail(AppError::internal(std::move(manifest).error()));
  return std::move(*manifest);
}

Manifest load_manifest(platform::Target target) {
#ifdef VELNAR_TEST_BUILD
  // End-to-end tests install from loopback servers with fixture files and their true digests.
  if (const char* override_path = std::getenv("VELNAR_TEST_MANIFEST");
      override_path != nullptr && *override_path != '\0') {
    // The override applies only in builds compiled with VELNAR_TEST_BUILD and only when the
    // variable is non-empty. A file that cannot be read ends the process.
    auto text = read_text_file(override_path);
    if (!text) fatal(fmt::format("VELNAR_TEST_MANIFEST: {}", text.error().message()));
    return load_manifest_text(*text);
  }
#endif
  // Every target other than Windows gets the Linux manifest.
  return load_manifest_text(target == platform::Target::Windows
                                ? detail::embedded_components_json()
                                : detail::embedded_components_linux_json());
}

std::vector<const Package*> default_packages(const std::vector<Package>& packages) {
  std::vector<const Package*> chosen;
  for (const Package& p : packages) {
    if (p.is_default) chosen.push_back(&p);
  }
  // stable_sort keeps document order among equal sizes. For example, sizes 5, 2, 5 come out as 2,
  // then the first 5, then the second. An unresolved deb package still has size 0, so it sorts
  // first. The returned pointers stay valid only while `packages` is not resized.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Package* a, const Package* b) { return a->size < b->size; });
  return chosen;
}

fs::path package_target_path(const Package& package, const Paths& paths) {
  // A system package is checked before its kind, so a system cacert resolves to its own path
  // rather than <etc>/ssl/cacert.pem.
  if (package.format == PackageFormat::System) return package.system_path;
  switch (package.kind) {
    case PackageKind::Cacert:
      return paths.etc / "ssl" / "cacert.pem";
    case PackageKind::Composer:
      // A distribution Composer goes into a versioned folder, while the publisher's file goes to
      // the fixed launcher path.
      if (package.format == PackageFormat::Deb) return paths.bin / "composer" / package.version;
      return composer_phar_path(paths.bin);
    case PackageKind::Wpcli:
      return wp_cli_phar_path(paths.bin);
    case PackageKind::Phpmyadmin:
      return paths.home / "apps" / "phpmyadmin";
    case PackageKind::Nginx:
    case PackageKind::Php:
    case PackageKind::Mariadb:
    case PackageKind::Node:
      break;
  }
  // The runtime scan finds these by their version folder under the kind's own folder.
  return paths.bin / std::string(enum_text(package.kind)) / package.version;
}

bool package_version_installed(const Package& package, const Paths& paths) {
  if (package.format == PackageFormat::Deb) {
    // An unresolved deb package has an empty version and so never matches exactly.
    if (package.version.empty()) return false;
    const std::vector<std::string> present = installed_versions(package.kind, paths);
    return std::find(present.begin(), present.end(), package.version) != present.end();
  }
  std::error_code ec;
  // fs::status follows links; any error, including a missing target, counts as absent.
  const fs::file_status status = fs::status(package_target_path(package, paths), ec);
  if (ec) return false;
  // A zip package needs a directory, and a file or system package a regular file. A directory at a
  // file's target therefore counts as absent.
  return package.format == PackageFormat::Zip ? fs::is_directory(status)
                                              : fs::is_regular_file(status);
}

std::optional<std::string> package_present_version(const Package& package, const Paths& paths) {
  if (package.format != PackageFormat::Deb) {
    if (!package_version_installed(package, paths)) return std::nullopt;
    return package.version;
  }
  const std::vector<std::string> present = installed_versions(package.kind, paths);
  if (present.empty()) return std::nullopt;
  // The candidate's version wins when that build is installed. Otherwise the first scanned build
  // is reported, so an older build still counts as present.
  if (std::find(present.begin(), present.end(), package.version) != present.end()) {
    return package.version;
  }
  return present.front();
}

bool package_installed(const Package& package, const Paths& paths) {
  return package_present_version(package, paths).has_value();
}

nlohmann::ordered_json package_statuses(const Manifest& manifest, const Paths& paths) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Package* p : default_packages(manifest.packages)) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["kind"] = enum_text(p->kind);
    const std::optional<std::string> present = package_present_version(*p, paths);
    // A missing package shows the manifest's version, which is empty for a deb package not yet
    // resolved.
    item["version"] = present.value_or(p->version);
    // The size is always the manifest's, even when a different installed version is shown.
    item["size"] = p->size;
    item["installed"] = present.has_value();
    list.push_back(std::move(item));
  }
  return list;
}


}  // namespace velnar
