#pragma once
// Component packages for tests: small archives and download files, each with its true size and
// SHA-256 (computed here with OpenSSL's one-shot digest, independently of the code under test), the
// manifest entries that name them, and the manifest document a test build reads from
// VELNAR_TEST_MANIFEST.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "components/manifest.hpp"

namespace velnar::test {

struct ZipEntrySpec {
  // Stored as given. A name ending in "/" becomes a directory entry.
  std::string name;
  std::string data = {};
  // The Unix mode recorded in the archive (for example 0100755), making it a Unix-made entry.
  std::optional<std::uint32_t> unix_mode = std::nullopt;
  // Stored without compression, so the bytes of `data` appear in the archive as they are.
  bool stored = false;
  // The name's bytes are code page 437, not UTF-8.
  bool cp437 = false;
};

struct FixtureFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::string sha256;
};

// Writes a zip archive with the entries in this order; throws on failure.
FixtureFile make_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries);
// Writes a plain file.
FixtureFile make_file(const std::filesystem::path& path, const std::string& content);
// Size and digest of an existing file.
FixtureFile describe_file(const std::filesystem::path& path);
// Size and digest of a download that is only served, never written (no path).
FixtureFile describe_bytes(const std::string& bytes);
std::string sha256_hex(const std::string& bytes);

// The manifest entry for a download with the size and digest of `file`. The entry is part of a
// full installation unless `is_default` is false; `name` is its download file name.
Package fixture_package(PackageKind kind, std::string version, PackageFormat format,
                        std::string name, const FixtureFile& file,
                        std::vector<std::string> urls = {}, bool is_default = true);

// The manifest document (schema 1) listing `packages` in their order, each in the form of its
// format (a deb package by its distribution packages and dependencies, a system one by its path).
std::string manifest_text(const std::vector<Package>& packages);

}  // namespace velnar::test
