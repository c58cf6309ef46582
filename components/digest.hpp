#pragma once
// The SHA-256 (or SHA-1) text of a file, read in pieces.

#include <filesystem>
#include <string>

#include "app/error.hpp"

namespace velnar {

// 64 lower-case hex characters of the SHA-256 of a whole file, read 65536 bytes at a time.
[[nodiscard]] Result<std::string> sha256_file_hex(const std::filesystem::path& path);
// 40 lower-case hex characters of the SHA-1 of a whole file, read the same way.
[[nodiscard]] Result<std::string> sha1_file_hex(const std::filesystem::path& path);

}  // namespace velnar
