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

}  // namespace velnar::platform
