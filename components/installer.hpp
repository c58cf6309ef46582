#pragma once
// Installs one package of the manifest: leaves a present package alone, reuses a verified file
// from the download cache (<home>/downloads), otherwise downloads it from the package's addresses
// in turn while computing its SHA-256, checks the digest, and extracts the archive or places the
// file at the package's target. A package made of the distribution's packages takes its .deb
// files from the cache or from apt-get instead and unpacks them into the component's folder. Every
// step is reported as install progress; the outcome goes to the event log.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/paths.hpp"
#include "components/download.hpp"
#include "components/manifest.hpp"
#include "components/package_index.hpp"

namespace velnar {

namespace platform {
class AppHandle;
}
struct AppState;

// The interface event that carries InstallProgress.
inline constexpr std::string_view kInstallProgressEvent = "velnar:install-progress";

enum class InstallPhase : std::uint8_t { Download, Verify, Extract, Done, Skipped, Failed };
template <>
struct EnumTexts<InstallPhase> {
  static constexpr EnumText<InstallPhase> values[] = {
      {"download", InstallPhase::Download}, {"verify", InstallPhase::Verify},
      {"extract", InstallPhase::Extract},   {"done", InstallPhase::Done},
      {"skipped", InstallPhase::Skipped},   {"failed", InstallPhase::Failed}};
};

struct InstallProgress {
  PackageKind kind = PackageKind::Cacert;
  std::string version;
  InstallPhase phase = InstallPhase::Download;
  std::uint64_t received = 0;
  std::uint64_t total = 0;

  friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};

// {kind, version, phase, received, total}, in this order.
nlohmann::ordered_json serialize_install_progress(const InstallProgress& progress);

// One event-log entry of the installer (source "installer"): `package_installed` at level info or
// `install_failed` at level error.
struct InstallLogEntry {
  bool error = false;
  std::string_view source;
  std::string_view code;
  std::string detail;
};

struct InstallContext {
  Paths paths;
  // Receives every progress record; delivery is best effort and cannot fail the installation.
  std::function<void(const InstallProgress&)> progress;
  // Receives the outcome entry; recording it cannot fail the installation either.
  std::function<void(const InstallLogEntry&)> log;
  // The time limits of every download. The body limit is set per package from its size.
  DownloadLimits limits;
  // The distribution's packages: apt-cache, apt-get and dpkg are run through this, and the
  // libraries of what they bring are looked for in these folders.
  CaptureRun run;
  std::vector<std::filesystem::path> library_dirs;
};

// When a package counts as already present. Both are the same for the publishers' files; for a
// distribution package AnyVersion takes any installed build of its kind (a full installation
// adds no second build when the distribution's candidate moves on), ExactVersion only the build
// of the candidate's version (what a user asks for by version).
enum class Presence : std::uint8_t { AnyVersion, ExactVersion };

// Installs `package`: true when this call installed it, false when it was already present.
// Errors: Io (cache, part file, placing), Download (no address, or the last address's failure),
// Checksum (no further address is tried), and the errors of extract_zip.
//
// A deb package present by `presence` is skipped before the index is asked, reported under the
// present version. One not yet resolved is resolved first (resolve_deb_package). Its .deb files
// come from the cache when they match the index's record, else from apt-get download, one progress
// event per finished file; they are unpacked into the component's folder (install_debs) and
// removed from the cache once it is in place. A system package is present or NotInstalled.
[[nodiscard]] Result<bool> install_manifest_package(const InstallContext& context,
                                                    const Package& package,
                                                    Presence presence = Presence::AnyVersion);

// Sends `progress` as the event velnar:install-progress to every window; best effort.
void emit_install_progress(const platform::AppHandle& app, const InstallProgress& progress);

// The same installation for the running program: progress events through the shell, the outcome
// in the event log, the production time limits, the system's library path.
[[nodiscard]] Result<bool> install_manifest_package(const platform::AppHandle& app, AppState& state,
                                                    const Package& package, const CaptureRun& run,
                                                    Presence presence = Presence::AnyVersion);

// The download cache and the cache file of a package.
std::filesystem::path download_cache_dir(const Paths& paths);
std::filesystem::path cache_file_path(const Paths& paths, const Package& package);

}  // namespace velnar
