#pragma once
// Writing to a file descriptor in full, for the writers that stream data (downloads, archive
// entries) and so cannot use the one writer of generated files.

#include <cstddef>
#include <filesystem>

#include "app/error.hpp"

namespace velnar {

// Writes all `size` bytes, repeating short and interrupted writes; an Io error names `path`.
[[nodiscard]] Status write_all(int fd, const char* data, std::size_t size,
                               const std::filesystem::path& path);

}  // namespace velnar
