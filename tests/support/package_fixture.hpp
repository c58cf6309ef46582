#pragma once
// Small archives and download files for tests, each with its true size and SHA-256 (computed
// here with OpenSSL's one-shot digest, independently of the code under test).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
std::string sha256_hex(const std::string& bytes);

}  // namespace velnar::test
