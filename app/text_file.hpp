#pragma once
// Whole text files: reading one, and the one writer of the files the system generates.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace velnar {

// Permission bits of a generated file.
enum class FileMode {
  Normal,      // 0644
  Private,     // 0600: files holding secrets or keys
  Executable,  // 0755: shims
};

// Writes `text` to `path` only when it differs from what the file holds: unique temporary file,
// one backup of the old text in "<path>.bak", rename into place. Creates the parent folder.
[[nodiscard]] Status write_if_changed(const std::filesystem::path& path, std::string_view text,
                                      FileMode mode = FileMode::Normal);

// Reads a whole file as text.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace velnar
