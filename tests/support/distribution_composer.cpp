/*
 * Resolves the distribution's Composer package through the real package index, puts its .deb files
 * into a home's download cache, and installs it with the production installer. A folder under the
 * test cache directory holds the index answers and the fetched .debs for every test program, and
 * FolderLock serializes use of it with flock on a .lock file. install_distribution_composer runs
 * resolve, seed and install in that order. An unreachable index or archive comes back as a reason
 * to skip; any other failure throws.
 */
#include "tests/support/distribution_composer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

#include "app/state.hpp"
#include "commands/component_commands.hpp"
#include "components/installer.hpp"
#include "components/package_index.hpp"
#include "platform/elf.hpp"

namespace velnar::test {

namespace fs = std::filesystem;

namespace {

fs::path shared_folder() {
  return fs::path(VELNAR_TEST_CACHE_DIR) / "composer";
}

// One test program at a time fetches into the shared folder.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) {
    fs::create_directories(folder);
    // O_CLOEXEC keeps programs started by this process from inheriting the descriptor, and with it
    // the lock.
    m_fd = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock blocks until any other test program holding the lock releases it.
    if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0) throw std::runtime_error("test cache lock");
  }
  // Closing the descriptor releases the flock.
  ~FolderLock() { ::close(m_fd); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int m_fd = -1;
};

}  // namespace

std::optional<Package> distribution_composer(std::string& why) {
  // The index's answers are kept beside the files while the index stays as it was, so that the
  // test programs after the first one ask apt nothing.
  Mutex<KeptIndexAnswers> kept;
  {
    // The lock covers only the warming of the index answers; loading them afterwards runs without
    // it.
    const FolderLock lock(shared_folder());
    warm_offered_manifest(kept, package_tools_run(), shared_folder() / "package-index.json");
  }
  // The first Composer entry decides the outcome: the loop either returns or gives a reason on its
  // first match.
  for (const Package& p : load_offered_manifest(kept, package_tools_run()).packages) {
    if (p.kind != PackageKind::Composer) continue;
    // A package that already lists its .deb files is returned as it is.
    if (!p.deb_files.empty()) return p;
    // Asked once more for the reason, which the offered manifest does not keep.
    Package resolved = p;
    // Resolving again on a copy yields either the resolved package or the error text that the
    // manifest lacks.
    const Status done = resolve_deb_package(resolved, package_tools_run());
    if (done) return resolved;
    why = "the package index cannot tell about Composer: " + done.error().message();
    return std::nullopt;
  }
  throw std::runtime_error("the manifest has no Composer");
}

std::optional<std::string> seed_composer_debs(const Package& composer, const fs::path& downloads) {
  const FolderLock lock(shared_folder());
  fs::create_directories(downloads);
  for (const DebFile& deb : composer.deb_files) {
    auto cached = deb_cached(deb, shared_folder());
    if (!cached) throw std::runtime_error(cached.error().diagnostic());
    // A .deb is fetched only when the shared folder does not already hold it; failing to check the
    // cache throws, while an unreachable archive returns a skip reason.
    if (!*cached) {
      if (const Status fetched = download_deb_file(deb, shared_folder(), package_tools_run());
          !fetched) {
        return "the package archive cannot be reached: " + fetched.error().message();
      }
    }
    // Overwriting replaces any stale copy already in the home's download cache.
    fs::copy_file(deb_cache_path(shared_folder(), deb), deb_cache_path(downloads, deb),
                  fs::copy_options::overwrite_existing);
  }
  return std::nullopt;
}

std::optional<std::string> install_distribution_composer(const Paths& paths) {
  std::string why;
  const std::optional<Package> composer = distribution_composer(why);
  if (!composer) return why;
  if (auto unreachable = seed_composer_debs(*composer, download_cache_dir(paths))) {
    return unreachable;
  }
  InstallContext context;
  context.paths = paths;
  context.run = package_tools_run();
  context.library_dirs = platform::system_library_dirs();
  // The installer finds the seeded files in its download cache and installs exactly the resolved
  // version.
  const auto installed = install_manifest_package(context, *composer, Presence::ExactVersion);
  if (!installed) throw std::runtime_error("Composer: " + installed.error().diagnostic());
  return std::nullopt;
}

}  // namespace velnar::test
