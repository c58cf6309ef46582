#include "components/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/state.hpp"
#include "app/text_file.hpp"

namespace velnar {

namespace detail {
std::string_view embedded_components_json();  // generated from components.json
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::array<std::string_view, 8> kKindTexts = {
    "cacert", "nginx", "php", "mariadb", "composer", "wpcli", "phpmyadmin", "node",
};

// The reader's complaint about a document, carried out of the field readers.
struct ManifestFault {
  std::string text;
};

const json& field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw ManifestFault{fmt::format("missing field `{}`", key)};
  return *it;
}

std::string text_field(const json& object, const char* key) {
  const json& value = field(object, key);
  if (!value.is_string()) throw ManifestFault{fmt::format("`{}` must be a string", key)};
  return value.get<std::string>();
}

std::uint64_t unsigned_field(const json& object, const char* key, std::uint64_t max) {
  const json& value = field(object, key);
  // Only integers written without sign or fraction count; nlohmann would convert -1 or 1.5.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    throw ManifestFault{fmt::format("`{}` must be an unsigned integer", key)};
  }
  return value.get<std::uint64_t>();
}

Package read_package(const json& object, std::size_t index) {
  if (!object.is_object())
    throw ManifestFault{fmt::format("packages[{}] must be an object", index)};
  Package p;
  const std::string kind = text_field(object, "kind");
  const auto parsed_kind = parse_package_kind(kind);
  if (!parsed_kind) throw ManifestFault{fmt::format("unknown kind `{}`", kind)};
  p.kind = *parsed_kind;
  p.version = text_field(object, "version");
  const json& is_default = field(object, "default");
  if (!is_default.is_boolean()) throw ManifestFault{"`default` must be a boolean"};
  p.is_default = is_default.get<bool>();
  const std::string format = text_field(object, "format");
  if (format == "zip") {
    p.format = PackageFormat::Zip;
  } else if (format == "file") {
    p.format = PackageFormat::File;
  } else {
    throw ManifestFault{fmt::format("unknown format `{}`", format)};
  }
  p.file = text_field(object, "file");
  p.size = unsigned_field(object, "size", std::numeric_limits<std::uint64_t>::max());
  p.sha256 = text_field(object, "sha256");
  p.sha256_source = text_field(object, "sha256Source");
  const json& urls = field(object, "urls");
  if (!urls.is_array()) throw ManifestFault{"`urls` must be an array"};
  for (const json& url : urls) {
    if (!url.is_string()) throw ManifestFault{"`urls` must hold strings"};
    p.urls.push_back(url.get<std::string>());
  }
  return p;
}

Manifest load_manifest_text(std::string_view text) {
  auto manifest = parse_manifest(text);
  if (!manifest) {
    const auto* e = manifest.error().get<err::Internal>();
    fatal(fmt::format("gömülü components.json geçerli olmalı: {}", e ? e->text : ""));
  }
  if (manifest->schema != 1) fatal("gömülü bildirim şeması desteklenmiyor");
  return std::move(*manifest);
}

}  // namespace

std::string_view package_kind_text(PackageKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

std::optional<PackageKind> parse_package_kind(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == text) return static_cast<PackageKind>(i);
  }
  return std::nullopt;
}

void serialize_package_kind(nlohmann::ordered_json& object, PackageKind kind) {
  object["kind"] = std::string(package_kind_text(kind));
}

Result<Manifest> parse_manifest(std::string_view text) {
  try {
    const json document = json::parse(text);
    if (!document.is_object()) throw ManifestFault{"the document must be an object"};
    Manifest manifest;
    manifest.schema = static_cast<std::uint32_t>(
        unsigned_field(document, "schema", std::numeric_limits<std::uint32_t>::max()));
    const json& packages = field(document, "packages");
    if (!packages.is_array()) throw ManifestFault{"`packages` must be an array"};
    for (std::size_t i = 0; i < packages.size(); ++i) {
      try {
        manifest.packages.push_back(read_package(packages[i], i));
      } catch (const ManifestFault& fault) {
        throw ManifestFault{fmt::format("packages[{}]: {}", i, fault.text)};
      }
    }
    return manifest;
  } catch (const ManifestFault& fault) {
    return fail(AppError::internal(fault.text));
  } catch (const json::exception& e) {
    return fail(AppError::internal(e.what()));
  }
}

Manifest load_manifest() {
#ifdef VELNAR_TEST_BUILD
  // End-to-end tests install from loopback servers with fixture files and their true digests.
  if (const char* override_path = std::getenv("VELNAR_TEST_MANIFEST");
      override_path != nullptr && *override_path != '\0') {
    auto text = read_text_file(override_path);
    if (!text) fatal(fmt::format("VELNAR_TEST_MANIFEST: {}", text.error().message()));
    return load_manifest_text(*text);
  }
#endif
  return load_manifest_text(detail::embedded_components_json());
}

std::vector<const Package*> default_packages(const std::vector<Package>& packages) {
  std::vector<const Package*> chosen;
  for (const Package& p : packages) {
    if (p.is_default) chosen.push_back(&p);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Package* a, const Package* b) { return a->size < b->size; });
  return chosen;
}

fs::path package_target_path(const Package& package, const Paths& paths) {
  switch (package.kind) {
    case PackageKind::Cacert:
      return paths.etc / "ssl" / "cacert.pem";
    case PackageKind::Composer:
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
  return paths.bin / std::string(package_kind_text(package.kind)) / package.version;
}

bool package_installed(const Package& package, const Paths& paths) {
  std::error_code ec;
  const fs::file_status status = fs::status(package_target_path(package, paths), ec);
  if (ec) return false;
  return package.format == PackageFormat::Zip ? fs::is_directory(status)
                                              : fs::is_regular_file(status);
}

nlohmann::ordered_json package_statuses(const Manifest& manifest, const Paths& paths) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Package* p : default_packages(manifest.packages)) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    serialize_package_kind(item, p->kind);
    item["version"] = p->version;
    item["size"] = p->size;
    item["installed"] = package_installed(*p, paths);
    list.push_back(std::move(item));
  }
  return list;
}

nlohmann::ordered_json get_packages(AppState& state) {
  return package_statuses(load_manifest(), state.paths);
}

}  // namespace velnar
