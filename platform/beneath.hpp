#pragma once
// Creating files and folders inside a folder we own without ever following a symbolic link: every
// part of a relative path is opened from the folder before it with O_NOFOLLOW, so a link that an
// archive placed (or anybody else did) can never redirect a write out of the folder.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/sys_result.hpp"

namespace velnar::platform {

// Opens a folder to work beneath.
SysResult<UniqueFd> open_dir(const std::filesystem::path& path);

// Opens the folder `relative` beneath `base`, creating the missing parts (mode 0755 before the
// umask). ELOOP or ENOTDIR when a part is a link or not a folder; EINVAL for an absolute path or
// one with a ".." part. An empty path opens `base` itself again.
SysResult<UniqueFd> make_dirs_beneath(const UniqueFd& base, const std::filesystem::path& relative);

// Opens the existing file `relative` beneath `base` for reading: every folder on the way and the
// file itself without following a link (ELOOP or ENOTDIR when one is a link), and without waiting
// should the file be a fifo. EINVAL for an absolute path or one with a ".." part.
SysResult<UniqueFd> open_file_beneath(const UniqueFd& base, const std::filesystem::path& relative);

// Creates (or empties) the file `name` in the open folder `dir`, never through a link.
SysResult<UniqueFd> create_file_at(const UniqueFd& dir, std::string_view name, mode_t mode = 0644);

// A symbolic link `name` in `dir` whose text is `target`.
SysResult<void> create_link_at(const UniqueFd& dir, std::string_view name, std::string_view target);

// A hard link `name` in `dir` to the file `from_name` in `from_dir`; links are never followed.
SysResult<void> hard_link_at(const UniqueFd& from_dir, std::string_view from_name,
                             const UniqueFd& dir, std::string_view name);

}  // namespace velnar::platform
