#pragma once
// The watchdog: while our nginx runs, every PHP version in use keeps its four workers. A worker
// that ended is started again within one pass; what the watchdog does goes to the event log only.

#include <chrono>
#include <map>
#include <string>

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

struct AppState;

inline constexpr std::chrono::seconds kWatchdogInterval{3};

// What one pass did.
enum class WatchdogOutcome {
  Skipped,  // another operation held the operation lock
  Idle,     // our nginx is not running (or the state could not be read): no pool was looked at
  Checked,  // the pools were looked at and the missing workers started
};

// What the watchdog keeps between passes: the failure it last recorded for each PHP version, so a
// worker that keeps failing the same way is recorded once, not every few seconds.
struct WatchdogMemory {
  std::map<std::string, std::string> failures;
};

// One pass: takes the operation lock only if it is free and keeps it to the end; when our own
// process holds nginx's port and nginx's master lives, starts the missing workers of every PHP
// version in use whose php.ini exists (php_worker_restarted, or service_failed once per change of
// the failure). Without the master, the nginx processes of ours that hold the port are workers a
// dead master left: they are ended (service_killed), and the pass is idle.
WatchdogOutcome watchdog_pass(AppState& state, WatchdogMemory& memory);

// The body of the thread velnar-watchdog: a pass every 3 s until the shell's event loop has ended.
void watchdog_loop(const platform::AppHandle& app);

}  // namespace velnar
