#pragma once
// The self-updater: the state of one run (UpdateState), the check of the update feed shared by
// the automatic checks and check_update, the announcement of a new version, the status, and the
// installation of a found update (download, signature, install step).
//
// The feed is a UTF-8 JSON document:
//   {"version": "0.3.0", "notes": "…"?, "published": "2026-01-01T02:00:00+02:00"?,
//    "packages": {"linux-x86_64": {"url": "https://…/velnar-0.3.0.zip", "minisig": "…"}}}
// fetched over https only. A package is taken only when its minisign signature verifies against
// the program's public key and its trusted comment names the feed's version.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

// Where updates come from: the feed's address and the public key packages are verified against.
// Test builds may add a certificate authority the client trusts and the path the program takes as
// its own (for the installation's layout).
struct UpdaterSource {
  std::string endpoint;
  std::string pubkey;
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::filesystem::path> program;
};

// The feed's platform entry of this build.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// An update on offer, as the feed described it.
struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> published;  // RFC 3339, as the feed gave it
  std::string url;
  std::string minisig;
};

// What the interface receives about an update on offer.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::int64_t> date;
};

// {version, currentVersion, notes, date}, in that order.
nlohmann::ordered_json update_info_json(const UpdateInfo& info);

// A value behind a lock of its own.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void set(T value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }
  // Runs `f` on the value with the lock held.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(m_mutex);
    return f(m_value);
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
};

// The updater's state of one run, managed by the shell; nothing of it is stored. No two of its
// locks are ever held together.
struct UpdateState {
  Guarded<std::optional<UpdateRecord>> pending;         // the last successful check's update
  Guarded<std::optional<std::string>> notified_version;  // the version announced last
  Guarded<std::uint64_t> last_attempt;                   // when the last check began
  Guarded<bool> installing;                              // while install_update runs
};

// The feed document read into a record when it offers a version newer than the running one (none
// otherwise, whatever its packages); Download "feed: …" naming what is missing or wrong.
[[nodiscard]] Result<std::optional<UpdateRecord>> parse_update_feed(
    std::string_view text, std::string_view running_version);

// Never fails: notes only when not blank, the date as the Unix seconds of its UTC instant.
UpdateInfo update_info_from_release(const UpdateRecord& record);

// Unix seconds now (0 before 1970).
std::uint64_t unix_now();

// Asks the feed. The update when it offers a version newer than the running one, none when not,
// Download with the transfer's or the feed's text. Sets `last_attempt` first; on success stores
// `update.last_check`, both on the clock `now`, and replaces `pending`. Needs UpdateState and
// AppState.

[[nodiscard]] Result<std::optional<UpdateInfo>> check_for_update(
    const platform::AppHandle& app, const UpdaterSource& source,
    const std::function<std::uint64_t()>& now = unix_now);

// Announces `info` (event-log row and `velnar:update-available`) unless its version is the one
// announced last in this run.
void notify_update_available(const platform::AppHandle& app, const UpdateInfo& info);


// The clock and the sleeper of the automatic checks: `sleep` answers false once the program
// ends (the loop then ends too).
struct UpdateLoopTiming {
  std::function<std::uint64_t()> now = unix_now;
  std::function<bool(std::chrono::seconds)> sleep;
};

// One pass of the automatic checks on `clock`: checks when due (update_check_due) and announces a
// found update; failures are dropped. Answers whether it asked the feed.
bool auto_update_pass(const platform::AppHandle& app, const UpdaterSource& source,
                      const std::function<std::uint64_t()>& clock);

// The body of the thread velnar-updater: 20 s, then a pass every 30 minutes after the previous
// one ended, until the shell's event loop ends.
void auto_update_loop(const platform::AppHandle& app, const UpdaterSource& source,
                      const UpdateLoopTiming& timing);

// update_status: {currentVersion, channel, autoCheck, lastCheck, available}.
nlohmann::ordered_json update_status(const platform::AppHandle& app);

// check_update: the found update's info, or null; Download on failure.
[[nodiscard]] Result<nlohmann::ordered_json> check_update(const platform::AppHandle& app,
                                                          const UpdaterSource& source);

// The install step: puts verified package bytes in place and hands the program over to the new
// version. In the normal case the process ends inside it; it returns only when it failed.
using InstallStep = std::function<Status(const platform::AppHandle& app, const UpdateRecord& record,
                                         std::string_view package)>;

// install_update: downloads the pending update with progress events, verifies its signature and
// runs the install step. NotFound "güncelleme" when nothing is pending, Busy while another attempt
// runs, Download with the updater's text when the download, the signature or the install step
// fails.
[[nodiscard]] Status install_update(const platform::AppHandle& app, const UpdaterSource& source,
                                    const InstallStep& install);

// Before an update takes over: the project processes the user started are stopped. (The tray
// icon goes once the new program has started, see the install step.)
void stop_started_processes(const platform::AppHandle& app);

}  // namespace velnar
