#pragma once
// The work of the commands that change components and runtimes: installing packages from the
// built-in manifest, choosing the default PHP, removing a PHP or Node build, and storing new PHP
// settings that take effect at once. Each takes the operation lock where it touches what the
// servers use, so none of them overlaps a service action, a regeneration or another of them.

#include <cstdint>
#include <string>

#include "app/error.hpp"
#include "components/manifest.hpp"
#include "components/package_index.hpp"
#include "components/php_settings.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

struct AppState;

// install_package: the offered manifest's package of that kind with exactly this version (for the
// distribution's packages, the version of their candidate), installed under the operation lock
// with progress events to `app`; `run` runs the package tools. A package whose very version is
// already present is a success; a distribution package whose candidate is newer than the
// installed build is installed beside it. NotFound "{kind} {version}" when the manifest has no such
// package, decided before the lock is asked for; Busy; the installer's error unchanged.
[[nodiscard]] Status install_package_blocking(AppState& state, const platform::AppHandle& app,
                                              const CaptureRun& run, PackageKind kind,
                                              const std::string& version);

// install_components: every default package, smallest download first, under one hold of the
// operation lock; then the tool shims. A distribution package of which any build is installed
// counts as present (no second build when the candidate moves on). Answers how many packages this
// run installed (present ones do not count). The first failing package ends the run with its error:
// those installed before it stay, the rest are not tried and the shims are not written.
[[nodiscard]] Result<std::uint32_t> install_components_blocking(AppState& state,
                                                                const platform::AppHandle& app,
                                                                const CaptureRun& run);

// set_active_php: under the operation lock (Busy), checks that the configuration with this
// default could be written (a refused value is InvalidInput), stores the version as php.active
// (checked: Db, and nothing further happens), records php_default_changed and applies the
// configuration (whose error is the result; the setting stays). NotInstalled "PHP {version}"
// unless the version is one of the usable PHP builds (supported, newest of its minor version).
// Every refusal before the store leaves the settings and the event log untouched.
[[nodiscard]] Status set_active_php_blocking(AppState& state, const std::string& version);

// remove_runtime: deletes an installed PHP or Node build, after these refusals in order:
//  - kind other than "php" or "node": InvalidInput "bilinmeyen tür: {kind}";
//  - no installed build with exactly this version: NotFound "{kind} {version}";
//  - the project rows cannot be read: their error;
//  - PHP: the active PHP; a project set to it; (under the operation lock, Busy when it stays
//    held) one of our processes on a port of its pool;
//  - Node: a project set to it (no lock: nothing of a running server uses Node).
// A deletion that fails is Io (what was deleted stays deleted). Records runtime_removed. The
// version's php.ini folder, error log and pool setting stay.
[[nodiscard]] Status remove_runtime_blocking(AppState& state, const std::string& kind,
                                             const std::string& version);

// set_php_settings (on a validated record): under the operation lock (Busy), checks that the
// configuration could be written (InvalidInput), stores the record (checked: Db, and nothing is
// regenerated or ended), records php_settings_changed, and applies the configuration. Every
// php-cgi of ours is ended first, whether or not nginx runs, so that no worker keeps the old
// php.ini (one left from an nginx that died would be adopted by the next start), and the lock is
// held from before the kill until the new workers run: a watchdog pass in between would otherwise
// start workers on the old files, and the regeneration would then keep them.
[[nodiscard]] Status set_php_settings_blocking(AppState& state, const PhpSettings& settings);

}  // namespace velnar
