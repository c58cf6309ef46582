#pragma once
// File capabilities: the right to bind ports below 1024 given to one program file rather than to a
// user. The kernel keeps them in the file's security.capability attribute, applies them when the
// file is executed, and drops them when anybody writes to the file.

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
