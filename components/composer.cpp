/*
 * Finds Composer's installed builds and produces the PHP arguments that run it on the current
 * target platform.
 */
#include "components/composer.hpp"

#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "components/runtimes.hpp"

namespace velnar {

namespace fs = std::filesystem;

std::vector<ComposerBuild> composer_builds(const fs::path& bin) {
  std::vector<ComposerBuild> builds;
  for (VersionFolder& folder :
       scan_version_folders(bin / "composer", "composer", {fs::path(kComposerLauncher)})) {
    builds.push_back(
        {std::move(folder.version), std::move(folder.dir), std::move(folder.executable)});
  }
  return builds;
}

std::optional<std::vector<std::string>> composer_php_args(const fs::path& bin,
                                                          platform::Target target) {
  if (target == platform::Target::Windows) {
    const fs::path phar = composer_phar_path(bin);
    std::error_code ec;
    // On Windows a missing or non-regular archive, or a failed status check, gives none rather
    // than an error.
    if (!fs::is_regular_file(phar, ec)) return std::nullopt;
    return std::vector<std::string>{phar.string()};
  }
  const std::vector<ComposerBuild> builds = composer_builds(bin);
  if (builds.empty()) return std::nullopt;
  // front() is the newest build because the scan returns builds newest first.
  const ComposerBuild& newest = builds.front();
  // The -d include_path setting comes before the launcher so PHP applies it before running the
  // script, for example -d include_path=<dir>/share/php <dir>/bin/composer.
  return std::vector<std::string>{
      "-d", "include_path=" + path_text(newest.dir / kComposerLibraries), newest.launcher.string()};
}

}  // namespace velnar
