#pragma once
// Files a helper running with lent administrator rights opens for the user who lent them: with
// that user's file-system rights alone (user, group and groups), so that root's rights never decide
// what a request may name, and only as regular files, never through a link, never waiting on a
// fifo or device, and never more than a given size.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "platform/sys_result.hpp"

namespace velnar::platform {

// A user as the system's account database knows it.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // every group of the user, its own among them
};

// The account of a user id; none when the database has no such user.
std::optional<Account> account_of(uid_t uid);

// Runs `work` with the file-system user, group and groups of `account` in place of this process's
// own, and puts them back afterwards (the process's real and effective ids never change, so the
// rights come back whatever `work` does). Only root may act for another user: EPERM otherwise,
// and `work` does not run. For this process's own user nothing changes. The groups are the
// process's as a whole: no other thread may open files meanwhile.
SysResult<void> with_file_rights_of(const Account& account, const std::function<void()>& work);

// The whole content of an open regular file, at most `max_bytes` of it (EFBIG when it holds more);
// EINVAL for anything but a regular file.
SysResult<std::string> read_regular(const UniqueFd& fd, std::size_t max_bytes);

// Opens `path` for reading without following a link in its last part (ELOOP) and without waiting
// should it be a fifo, then read_regular.
SysResult<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace velnar::platform
