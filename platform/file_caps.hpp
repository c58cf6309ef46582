#pragma once
// File capabilities: the right to bind ports below 1024 given to one program file rather than to a
// user. The kernel keeps them in the file's security.capability attribute, applies them when the
// file is executed, and drops them when anybody writes to the file.

#include <sys/types.h>

#include <filesystem>

#include "platform/fd.hpp"
#include "platform/sys_result.hpp"

namespace velnar::platform {

// Whether executing the file gives the right to bind low ports: cap_net_bind_service in its
// permitted set, with the effective flag. False when the file has no capabilities or cannot be read.
bool has_bind_capability(const std::filesystem::path& file);

// Sets the open file's capabilities to exactly cap_net_bind_service, permitted and effective, and
// nothing else. Needs CAP_SETFCAP (root).
SysResult<void> grant_bind_capability(const UniqueFd& file);

// Removes every capability of the open file.
SysResult<void> remove_capabilities(const UniqueFd& file);

// Lets the owner and `user` alone run the open file: an access list of the owner (rwx), `user`
// (r-x), nothing for the owning group and nothing for others; the mode bits read 0750 then, the
// list's mask standing in the group's place. A group would do only if `user` were its one
// member, which nothing guarantees (a primary group may well be shared). Needs the file's owner
// or CAP_FOWNER. EOPNOTSUPP where the file system keeps no access lists.
SysResult<void> limit_execution_to(const UniqueFd& file, uid_t user);

// Removes the open file's access list, leaving its mode bits as they are.
SysResult<void> remove_access_list(const UniqueFd& file);

// A read lease on a file opened for reading only: while it is held nobody has the file open for
// writing, and whoever opens it for writing or cuts it waits until the lease is given up (at most
// the system's lease break time). EAGAIN when somebody has the file open for writing now, a
// writable mapping included. Needs the file's owner or CAP_LEASE (root). The kernel announces a
// waiting writer with SIGIO, which this process ignores from then on.
SysResult<void> take_read_lease(const UniqueFd& file);
// Whether the lease is still held and no writer waits for it.
bool read_lease_unbroken(const UniqueFd& file);
// Gives the lease up: a writer that waited goes on.
void release_lease(const UniqueFd& file);

}  // namespace velnar::platform
