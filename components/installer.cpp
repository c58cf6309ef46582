/*
 * Installs one manifest package and reports each phase as a progress event and log entry. The
 * AppHandle entry point builds an InstallContext: progress goes to app events, and log entries go
 * to the state's event log. The context entry point then skips, resolves or installs. For a
 * downloaded file, install reuses the cached file when its SHA-256 matches. Otherwise it fetches
 * each address into a ".part" file through PartFile, which hashes while writing, then checks the
 * digest and renames the part to the cache. place then unpacks a zip, or moves a plain file, to
 * the package's target. Deb packages take their own path through apt-get and install_debs.
 */
#include "components/installer.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/events.hpp"
#include "app/state.hpp"
#include "components/composer.hpp"
#include "components/deb.hpp"
#include "components/digest.hpp"
#include "components/extract.hpp"
#include "components/runtimes.hpp"
#include "platform/app_handle.hpp"
#include "platform/bytes.hpp"
#include "platform/elf.hpp"
#include "platform/fd.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

// The source name carried by every log entry this installer writes.
constexpr std::string_view kSource = "installer";
// Download progress is reported at most once per 512 KiB received, plus at the start and the end.
constexpr std::uint64_t kProgressStep = 524288;
constexpr std::size_t kWriteBuffer = 8192;

// Holds references to the context and the package, so it must not outlive either; PartFile in turn
// holds a reference to a Reporter.
class Reporter {
 public:
  Reporter(const InstallContext& context, const Package& package)
      : m_context(context), m_package(package) {}

  // Without a progress callback every report is a no-op.
  void operator()(InstallPhase phase, std::uint64_t received, std::uint64_t total) const {
    if (m_context.progress) {
      m_context.progress({m_package.kind, m_package.version, phase, received, total});
    }
  }

 private:
  const InstallContext& m_context;
  const Package& m_package;
};

// The part file of one download attempt: receives the body through a small write buffer, feeds
// the digest as the bytes arrive (so the file is read only once), and reports progress.
class PartFile final : public DownloadSink {
 public:
  PartFile(fs::path path, std::uint64_t manifest_size, const Reporter& report)
      : m_path(std::move(path)), m_manifest_size(manifest_size), m_report(report) {}

  // The part file is opened only when a success head arrives. The total falls back to the manifest
  // size when Content-Length is missing or unreadable.
  Status begin(std::optional<std::uint64_t> content_length) override {
    m_total = content_length.value_or(m_manifest_size);
    m_fd = TRY(io_result(platform::open_write(m_path), m_path));
    m_report(InstallPhase::Download, 0, m_total);
    return ok();
  }

  Status write(const char* data, std::size_t size) override {
    // The digest is fed before the write, so it covers every byte handed over even when the write
    // then fails.
    m_sha.update(std::string_view(data, size));
    TRY(buffered_write(data, size));
    m_received += size;
    // With 65536-byte pieces, the first report comes after eight pieces (524288 bytes); m_reported
    // then restarts the count from there.
    if (m_received - m_reported >= kProgressStep) {
      m_report(InstallPhase::Download, m_received, m_total);
      m_reported = m_received;
    }
    return ok();
  }

  // The body ended: flush, report the whole, close; the digest text of what arrived.
  Result<std::string> finish() {
    // The flush must come before the close, or the last buffered bytes never reach the file. The
    // final report is sent even when it is under one step.
    TRY(flush());
    m_report(InstallPhase::Download, m_received, m_total);
    TRY(io_result(m_fd.close(), m_path));
    return platform::hex(m_sha.finish());
  }

 private:
  Status write_through(std::string_view bytes) {
    return io_result(platform::write_all(m_fd, bytes), m_path);
  }

  Status flush() {
    TRY(write_through(std::string_view(m_buffer.data(), m_buffered)));
    m_buffered = 0;
    return ok();
  }

  // Bytes that would overflow the buffer flush it first, which keeps the file's bytes in order. A
  // piece of 8192 bytes or more then goes straight to the file. Example: with 100 bytes buffered,
  // a 65536-byte piece flushes the 100 and is written directly. With 3000 bytes buffered, a
  // 6000-byte piece flushes the 3000 and is copied into the buffer.
  Status buffered_write(const char* data, std::size_t size) {
    if (m_buffered + size > m_buffer.size()) TRY(flush());
    if (size >= m_buffer.size()) return write_through(std::string_view(data, size));
    std::memcpy(m_buffer.data() + m_buffered, data, size);
    m_buffered += size;
    return ok();
  }

  fs::path m_path;
  std::uint64_t m_manifest_size;
  const Reporter& m_report;
  platform::UniqueFd m_fd;
  platform::Sha256 m_sha;
  std::array<char, kWriteBuffer> m_buffer{};
  std::size_t m_buffered = 0;
  std::uint64_t m_total = 0;
  std::uint64_t m_received = 0;
  std::uint64_t m_reported = 0;
};

// Errors are dropped: used only in cleanup, where an earlier error is the one returned.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Status remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(AppError::io(ec, path));
  return ok();
}

// Tries the addresses in order; the digest text of the first complete download, left in the
// part file. Only the last address's error survives when none succeeds.
Result<std::string> download(const InstallContext& context, const Package& package,
                             const fs::path& part, const Reporter& report) {
  if (package.urls.empty()) {
    return fail(AppError::download(fmt::format("{}: indirme adresi yok", package.file)));
  }
  // A copy, so the cap on this package's body does not change the context's limits.
  DownloadLimits limits = context.limits;
  // A longer body can never match the digest; cutting it keeps a bad server from filling the disk.
  limits.max_body = package.size;
  std::optional<AppError> last_error;
  for (const std::string& url : package.urls) {
    // A fresh PartFile per address, so its digest and counters start from zero.
    PartFile file(part, package.size, report);
    Status fetched = http_download(url, file, limits);
    if (fetched) {
      auto digest = file.finish();
      if (digest) return digest;
      // A part file that cannot be flushed or closed counts as this address failing, and the next
      // address is tried.
      fetched = fail(std::move(digest).error());
    }
    last_error = std::move(fetched).error();
    // The part is removed after each failure, so the next address starts from an empty file.
    remove_quietly(part);
  }
  // The list is not empty, and each pass either returns or sets last_error, so it holds a value
  // here.
  return fail(std::move(*last_error));
}

Status place(const Package& package, const Paths& paths, const fs::path& cache) {
  const fs::path target = package_target_path(package, paths);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(AppError::io(ec, target.parent_path()));
  if (package.format == PackageFormat::Zip) {
    // The cap follows the archive's size: 100 MiB of archive allows 2000 MiB unpacked, while 10
    // MiB allows the 512 MiB floor. The cache is removed only after a successful extraction, so a
    // failed one keeps the verified archive for the next run.
    TRY(extract_zip(cache, target, extraction_cap(package.size)));
    return remove_file(cache);
  }
  fs::rename(cache, target, ec);
  if (!ec) return ok();
  // Across file systems a rename cannot work; a copy can.
  fs::copy_file(cache, target, ec);
  if (ec) return fail(AppError::io(ec, target));
  return remove_file(cache);
}

// The program that makes the folder a build the scans find.
std::vector<fs::path> component_programs(PackageKind kind) {
  // Composer gets its launcher; runtime kinds get their executable candidates; any other kind gets
  // none.
  if (kind == PackageKind::Composer) return {fs::path(kComposerLauncher)};
  const std::optional<RuntimeKind> runtime = package_runtime(kind);
  return runtime ? runtime_executable_candidates(*runtime) : std::vector<fs::path>{};
}

// The distribution's packages: the cache or apt-get for every file, then one folder made of them.
Status install_debs_of(const InstallContext& context, const Package& package,
                       const Reporter& report, const fs::path& cache_dir) {
  std::vector<const DebFile*> missing;
  std::uint64_t missing_bytes = 0;
  for (const DebFile& deb : package.deb_files) {
    // Files already in the cache are neither downloaded nor counted in the bytes to fetch.
    if (TRY(deb_cached(deb, cache_dir))) continue;
    missing.push_back(&deb);
    missing_bytes += deb.size;
  }
  if (!missing.empty()) {
    report(InstallPhase::Download, 0, missing_bytes);
    std::uint64_t received = 0;
    for (const DebFile* deb : missing) {
      TRY(download_deb_file(*deb, cache_dir, context.run));
      // Progress advances one whole file at a time, by the file's recorded size.
      received += deb->size;
      report(InstallPhase::Download, received, missing_bytes);
    }
    // Every file was checked against its record as it arrived.
    report(InstallPhase::Verify, package.size, package.size);
  }

  report(InstallPhase::Extract, package.size, package.size);
  const fs::path target = package_target_path(package, context.paths);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(AppError::io(ec, target.parent_path()));
  DebInstall install;
  for (const DebFile& deb : package.deb_files) install.files.push_back(deb_cache_path(cache_dir, deb));
  install.layout = deb_layout(package.kind);
  install.executables = component_programs(package.kind);
  install.max_bytes = extraction_cap(package.size);
  install.library_dirs = context.library_dirs;
  if (context.run) {
    // Set only when a command runner exists; without one no library owner is looked up.
    install.library_owner = [&](std::string_view library) {
      return dpkg_owner(library, context.run);
    };
  }
  TRY(install_debs(install, target));
  for (const fs::path& file : install.files) TRY(remove_file(file));
  return ok();
}

Status install(const InstallContext& context, const Package& package, const Reporter& report) {
  // Without a command runner a deb install has no way to fetch files, so a System package fails
  // before any cache folder is made.
  if (package.format == PackageFormat::System) {
    // The system provides it or nobody does: there is nothing of ours to download.
    return fail(AppError::not_installed(package.system_path.string()));
  }
  const fs::path cache_dir = download_cache_dir(context.paths);
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return fail(AppError::io(ec, cache_dir));
  if (package.format == PackageFormat::Deb) return install_debs_of(context, package, report, cache_dir);

  const fs::path cache = cache_file_path(context.paths, package);
  // A cached file with the right digest skips the download entirely. A cached file with the wrong
  // digest is deleted and fetched again.
  if (fs::is_regular_file(fs::status(cache, ec))) {
    const std::string cached = TRY(sha256_file_hex(cache));
    if (cached == package.sha256) {
      report(InstallPhase::Extract, package.size, package.size);
      return place(package, context.paths, cache);
    }
    TRY(remove_file(cache));
  }

  fs::path part = cache;
  // For example "node.tar.xz" downloads to "node.tar.xz.part" beside the cache file.
  part += ".part";
  const std::string digest = TRY(download(context, package, part, report));

  report(InstallPhase::Verify, package.size, package.size);
  if (digest != package.sha256) {
    // A part with the wrong digest never becomes the cache file, so the next run downloads again.
    remove_quietly(part);
    return fail(AppError::checksum(package.file, package.sha256, digest));
  }
  // The cache file appears only after its digest matched, which is what makes the reuse check
  // above enough.
  fs::rename(part, cache, ec);
  if (ec) return fail(AppError::io(ec, cache));

  report(InstallPhase::Extract, package.size, package.size);
  return place(package, context.paths, cache);
}

}  // namespace

nlohmann::ordered_json serialize_install_progress(const InstallProgress& progress) {
  // ordered_json keeps the keys in the order they are set: kind, version, phase, received, total.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = enum_text(progress.kind);
  out["version"] = progress.version;
  out["phase"] = enum_text(progress.phase);
  out["received"] = progress.received;
  out["total"] = progress.total;
  return out;
}

fs::path download_cache_dir(const Paths& paths) {
  return paths.home / "downloads";
}

fs::path cache_file_path(const Paths& paths, const Package& package) {
  return download_cache_dir(paths) / package.file;
}

// Answers true when something was installed and false when it was skipped; a failure is reported
// as Failed, logged, and returned.
Result<bool> install_manifest_package(const InstallContext& context, const Package& listed,
                                      Presence presence) {
  // A build of the kind is enough for a distribution package, whatever the index says now (or
  // whether it can be asked at all).
  if (listed.format == PackageFormat::Deb && presence == Presence::AnyVersion) {
    if (const auto present = package_present_version(listed, context.paths)) {
      // The skip is reported with the version actually present, not the listed one.
      Package shown = listed;
      shown.version = *present;
      Reporter(context, shown)(InstallPhase::Skipped, listed.size, listed.size);
      return false;
    }
  }
  // A deb package learns its version (and so its target) from the package index.
  Package resolved;
  Status resolving = ok();
  // Only a deb package without files asks the index; a package that already lists its files is
  // used as it is.
  if (listed.format == PackageFormat::Deb && listed.deb_files.empty()) {
    resolved = listed;
    resolving = resolve_deb_package(resolved, context.run);
  }
  const Package& package = resolved.debs.empty() ? listed : resolved;
  const Reporter report(context, package);
  // A failed resolution skips this check, so the package cannot be reported as present on a
  // guessed version.
  if (resolving && package_version_installed(package, context.paths)) {
    report(InstallPhase::Skipped, package.size, package.size);
    return false;
  }
  const std::string kind(enum_text(package.kind));
  const std::string label =
      package.version.empty() ? kind : fmt::format("{} {}", kind, package.version);
  // A failed resolution stands in as the install result, so it is reported and logged exactly like
  // a failed install.
  if (Status installed = resolving ? install(context, package, report) : resolving;
      !installed) {
    // A failure reports zero received against the package size.
    report(InstallPhase::Failed, 0, package.size);
    if (context.log) {
      context.log({true, kSource, "install_failed",
                   fmt::format("{}: {}", label, installed.error().message())});
    }
    return fail(std::move(installed).error());
  }
  report(InstallPhase::Done, package.size, package.size);
  if (context.log) context.log({false, kSource, "package_installed", label});
  return true;
}

void emit_install_progress(const platform::AppHandle& app, const InstallProgress& progress) {
  app.emit(kInstallProgressEvent, serialize_install_progress(progress));
}

Result<bool> install_manifest_package(const platform::AppHandle& app, AppState& state,
                                      const Package& package, const CaptureRun& run,
                                      Presence presence) {
  InstallContext context;
  context.paths = state.paths;
  context.run = run;
  // System library folders are looked up only for deb packages, the only ones install_debs uses
  // them for.
  if (package.format == PackageFormat::Deb) context.library_dirs = platform::system_library_dirs();
  // Both callbacks capture by reference. They run only during the call below, while app and state
  // still live.
  context.progress = [&app](const InstallProgress& p) { emit_install_progress(app, p); };
  context.log = [&state](const InstallLogEntry& e) {
    log_event(state, e.error ? EventLevel::Error : EventLevel::Info, e.source, e.code, e.detail);
  };
  return install_manifest_package(context, package, presence);
}

}  // namespace velnar
