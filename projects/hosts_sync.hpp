#pragma once
// Keeping the hosts file's managed block in step with the registered projects. The wanted text is
// worked out here; only when it differs from the file is the file written: directly when
// VELNAR_HOSTS_FILE names the file, else by a second instance of this program started with
// administrator rights in its hosts-helper mode (run_hosts_helper), which reads the names from a
// request file in the data folder and exits with a status code.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "platform/elevation.hpp"

namespace velnar {

// The helper mode's option, exactly as the first argument, followed by the request file's path.
inline constexpr std::string_view kHostsHelperOption = "--velnar-hosts-helper";
inline constexpr std::string_view kHostsRequestName = "hosts-request.json";

// The helper's exit codes. It never ends with 126 or 127, which pkexec keeps for itself.
enum HostsHelperExit : int {
  HelperDone = 0,         // written, or already current
  HelperNoRequest = 2,    // no request path, or the file is not one the caller may read (missing,
                          // unreadable, a link, not a regular file, too long) or not UTF-8
  HelperBadRequest = 3,   // not a JSON array of strings
  HelperBadName = 4,      // a name breaks the host-name rule
  HelperWriteFailed = 5,  // the hosts file could not be read as UTF-8 text or written
};

// Where a synchronisation reads and writes.
struct HostsSyncTarget {
  std::filesystem::path hosts;  // the file read, compared and, when direct, written
  bool direct = false;          // write the file ourselves instead of through the helper
};

// The synchronisation with its inputs given: the names (every registered project's domain), the
// data folder for the request file, the target, the runner that starts the helper, and the
// program started as the helper (an error here only matters once a helper is needed). True when
// the file was changed, false when it was already current. Synchronisations in one process run
// one at a time: they share the one request file.
[[nodiscard]] Result<bool> sync_hosts_with(const std::vector<std::string>& names,
                                           const std::filesystem::path& app_data,
                                           const HostsSyncTarget& target,
                                           platform::ElevationRunner& runner,
                                           const Result<std::filesystem::path>& executable);

// The synchronisation on this system: the hosts file of hosts_file_path, written directly when
// VELNAR_HOSTS_FILE is present, else through this very executable started with the system's
// elevation runner.
[[nodiscard]] Result<bool> sync_hosts_file(const std::vector<std::string>& names,
                                           const std::filesystem::path& app_data);

// Whether a command line (program path first) asks for the helper mode.
bool is_hosts_helper_call(std::span<const std::string> args);

// Whether the helper runs with rights it was lent (pkexec or sudo, or a set-user-id start): then
// the environment is the caller's, not the administrator's, and VELNAR_HOSTS_FILE is not obeyed,
// so a lent right can only ever write the system's hosts file.
bool helper_runs_elevated(const EnvLookup& env, uid_t real_uid, uid_t effective_uid);

// The hosts file the helper writes.
std::filesystem::path helper_hosts_path(const EnvLookup& env, uid_t real_uid, uid_t effective_uid);

// The request file as the user who asked for the helper (`caller`) may read it: opened with that
// user's file rights alone, a regular file that is not a link, at most 1 MiB. None for anything
// else, whatever the reason (missing, not the user's to read, a link, a fifo or device, too
// long), so the helper's rights tell nothing about files the user may not read.
std::optional<std::string> read_hosts_request(const std::filesystem::path& path, uid_t caller);

// The helper mode: reads the request named by args[2] for the user who lent the rights, rewrites
// the block, and answers the exit code (HostsHelperExit). Touches nothing but the hosts file and
// its backup; the request file is left for the caller to delete.
int run_hosts_helper(std::span<const std::string> args);

}  // namespace velnar
