#pragma once
// Low ports without root. On Linux an ordinary user cannot bind ports below 1024, so the home's
// nginx is given the one capability that allows it (cap_net_bind_service) by a second instance of
// this program started with administrator rights, the way the hosts file is written: the helper
// mode "--velnar-port-grant <home> <binary>". The helper grants nothing else and only to the nginx
// program the distribution ships: the user's own file in the home's nginx folder whose bytes are
// those of the program in the distribution's package kept beside it (components/deb.hpp), that
// package being the one the distribution's index records, by size and SHA-256.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "components/package_index.hpp"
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

// The distribution's package that holds the nginx program.
inline constexpr std::string_view kNginxDistributionPackage = "nginx";

// What the distribution's index records of a package's versions.
using IndexShow = std::function<Result<std::vector<IndexRecord>>(std::string_view package)>;

// The index as root reads it: `apt-cache show <package>` (the system's apt-cache, run through
// `run`), the same records the installer checks its downloads against.
IndexShow apt_index_show(const CaptureRun& run);

// The binary the helper may grant to, opened: <home>/bin/nginx/<version>/nginx with a version
// folder name that reads as a version; no link from the home folder down (each part opened
// without following one); a regular file owned by `requester`, with no write bit for group or
// others. Otherwise the reason, for the tests and the log.
std::expected<platform::UniqueFd, std::string> open_grant_target(const std::filesystem::path& home,
                                                                 const std::filesystem::path& binary,
                                                                 uid_t requester);

// The package kept beside the binary (kNginxPackageFile in its version folder), opened beneath the
// home without following a link: its bytes, at most 64 MiB. Otherwise the reason.
std::expected<std::string, std::string> read_kept_package(const std::filesystem::path& home,
                                                          const std::filesystem::path& binary);

// The distribution's nginx program that `package` (a .deb's bytes) proves: the package must be the
// one the index records for kNginxDistributionPackage at a version whose upstream part is
// `version` (the binary's folder), by size and SHA-256; the answer is the program's bytes in it.
// Otherwise the reason.
std::expected<std::string, std::string> distribution_program(std::string_view package,
                                                             std::string_view version,
                                                             const IndexShow& show);

// The grant on an opened binary, given only when its bytes are `program`'s and held still from the
// reading to the grant: under a read lease (a file somebody has open for writing is refused, a
// writer who comes meanwhile waits), the file becomes root's before it gets the capability, so its
// former owner can no longer change the granted program (a write through a shared mapping would
// keep the capability), and `requester` alone may run it (platform::limit_execution_to), so no
// other account binds the low ports with it. A writer who came while it was granted undoes it
// (capability and access list taken away, mode and owner given back), as does a failed step.
// `after_check` runs between the comparison and the grant.
struct GrantAnswer {
  PortGrantExit code = kGrantRefused;
  std::string reason;  // empty when granted
};
GrantAnswer grant_if_same(const platform::UniqueFd& binary, std::string_view program,
                          uid_t requester,
                          const std::function<void(const platform::UniqueFd&)>& after_check = {});

// The helper mode for the user `requester` (who lent the rights): the binary and the kept package
// are opened with that user's file rights alone, the index is asked through `show`. Answers the
// exit code (PortGrantExit); a refusal's reason goes to standard error.
int run_port_grant_helper(std::span<const std::string> args, uid_t requester,
                          const IndexShow& show);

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
