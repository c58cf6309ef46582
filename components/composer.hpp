#pragma once
// Where the home's Composer is and how it is run. On Linux it is the distribution's: a launcher
// script, bin/composer, that reads its libraries relative to itself (share/php/...), in a folder
// per version under <bin>/composer, run by the home's PHP. The Windows form is one archive,
// <bin>/composer/composer.phar.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/target.hpp"

namespace velnar {

// The launcher inside a version folder, and the folder of its libraries.
inline constexpr std::string_view kComposerLauncher = "bin/composer";
inline constexpr std::string_view kComposerLibraries = "share/php";

// The version folders under <bin>/composer that hold the launcher as a regular file, read the
// runtime scan's way (real folders only, names that are versions), newest first.
struct ComposerBuild {
  std::string version;
  std::filesystem::path dir;
  std::filesystem::path launcher;
};
std::vector<ComposerBuild> composer_builds(const std::filesystem::path& bin);

// The arguments that make `php` run Composer, before Composer's own: the Windows form's archive,
// or the newest build's launcher, with PHP's include path set to that build's library folder
// alone so that no library can come from anywhere else (the system's /usr/share/php above all).
// None when no Composer is installed.
std::optional<std::vector<std::string>> composer_php_args(
    const std::filesystem::path& bin, platform::Target target = platform::kTarget);

}  // namespace velnar
