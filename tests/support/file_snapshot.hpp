#pragma once
// What a folder holds, to tell whether an operation touched any file: every entry under it with
// its inode and modification time (a rewrite through a temporary file changes the inode, an
// in-place write the time).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace velnar::test {

using FileSnapshot = std::map<std::string, std::pair<std::uint64_t, std::int64_t>>;

FileSnapshot snapshot_files(const std::filesystem::path& folder);

}  // namespace velnar::test
