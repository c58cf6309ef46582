#pragma once
// Running a program of ours with administrator rights (the hosts helper; on Linux also the grant
// that lets nginx bind the low ports): the system's elevation runner with its failures as the
// Elevation errors the user reads.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "platform/elevation.hpp"
#include "platform/target.hpp"

namespace velnar {

// The user on whose behalf a helper runs with lent rights: PKEXEC_UID (pkexec), else the real user
// when it is not root (a set-user-id start), else SUDO_UID (sudo), else root itself.
uid_t elevation_requester(const EnvLookup& env, uid_t real_uid);

// This process's effective user and the pkexec found on PATH.
platform::ElevationInputs system_elevation_inputs();

// The Elevation error for a failure, in the words of the target system.
AppError elevation_error(const platform::ElevationFailure& failure,
                         platform::Target target = platform::kTarget);

// The running program's own executable: what is started with the rights (/proc/self/exe).
[[nodiscard]] Result<std::filesystem::path> current_executable();

// The program's exit code, or an Elevation error.
[[nodiscard]] Result<std::uint32_t> run_elevated(platform::ElevationRunner& runner,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& args);

}  // namespace velnar
