#pragma once
// Composer as Velnar installs it on Linux, for the tests that run Composer: the distribution's
// composer package with its libraries, from the real package index. The .deb files are fetched
// once into a folder of this build that every test program shares (under a lock, and only while
// the index's records still match them), and copied into a home's download cache from there, so
// that the installer finds them cached and nothing is downloaded twice.

#include <filesystem>
#include <optional>
#include <string>

#include "app/paths.hpp"
#include "components/manifest.hpp"

namespace velnar::test {

// The Linux manifest's Composer package, resolved by the package index; none, with the reason in
// `why`, when the index cannot tell about it.
std::optional<Package> distribution_composer(std::string& why);

// Puts the .deb files of the resolved package into `downloads` (created when missing). Answers
// the reason when the package archive cannot be reached, none when the files are there.
std::optional<std::string> seed_composer_debs(const Package& composer,
                                              const std::filesystem::path& downloads);

// Installs the distribution's Composer into the home through the installer, from the seeded
// download cache. Answers the reason a test should be skipped for (the index or the archive
// cannot be reached); none when Composer is installed. Throws on any other failure.
std::optional<std::string> install_distribution_composer(const Paths& paths);

}  // namespace velnar::test
