#pragma once
// Low ports without root. On Linux an ordinary user cannot bind ports below 1024, so the home's
// nginx is given the one capability that allows it (cap_net_bind_service) by a second instance of
// this program started with administrator rights, the way the hosts file is written: the helper
// mode "--velnar-port-grant <home> <binary>". The helper grants nothing else and only to a file
// that is plainly the requesting user's own nginx of this system.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "platform/elevation.hpp"
#include "platform/fd.hpp"

namespace velnar {

// The helper mode's option, exactly as the first argument, then the home and the nginx binary.
inline constexpr std::string_view kPortGrantOption = "--velnar-port-grant";

// The helper's exit codes. It never ends with 126 or 127, which pkexec keeps for itself.
enum PortGrantExit : int {
  kGrantDone = 0,        // the binary holds the capability now
  kGrantBadRequest = 2,  // not "<option> <home> <binary>" with absolute paths
  kGrantRefused = 4,     // the file is not the requesting user's nginx of that home
  kGrantFailed = 5,      // the capability could not be set
};

// Whether a command line (program path first) asks for the grant helper.
bool is_port_grant_call(std::span<const std::string> args);

// The binary the helper may grant to, opened: <home>/bin/nginx/<version>/nginx with a version
// folder name that reads as a version; no link from the home folder down (each part opened
// without following one); a regular file owned by `requester`, with no write bit for group or
// others. Otherwise the reason, for the tests and the log.
std::expected<platform::UniqueFd, std::string> open_grant_target(const std::filesystem::path& home,
                                                                 const std::filesystem::path& binary,
                                                                 uid_t requester);

// The helper mode: answers the exit code (PortGrantExit).
int run_port_grant_helper(std::span<const std::string> args);

// The first of the ports that the nginx at `binary` could not listen on if this process started
// it now: one this user may not bind (below 1024 for an ordinary user on Linux) while the binary
// lacks the grant. None as root. This is also the doctor's question for a missing grant.
std::optional<std::uint16_t> port_missing_grant(const std::filesystem::path& binary,
                                                std::span<const std::uint16_t> ports);

// Asks for the grant: `executable` (this program) started through the elevation runner as the
// helper for the home's nginx at `binary`. `port` names the need in the error: an Elevation error
// when the rights were not given or the helper did not grant; the executable's own error when it
// is unknown.
[[nodiscard]] Status request_bind_grant(platform::ElevationRunner& runner,
                                        const Result<std::filesystem::path>& executable,
                                        const std::filesystem::path& home,
                                        const std::filesystem::path& binary, std::uint16_t port);

}  // namespace velnar
