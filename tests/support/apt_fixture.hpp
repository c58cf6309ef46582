#pragma once
// A stand-in for the distribution's package tools, for the installer's tests that must not depend
// on the network: `apt-cache` (policy, show) and `apt-get` (download) as shell scripts in a bin
// folder put first on PATH, answering from a folder of fixture .deb files with their true sizes and
// digests (or a wrong digest, when a test asks for one). Every call is recorded.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/deb_fixture.hpp"

namespace velnar::test {

class AptStandIn {
 public:
  explicit AptStandIn(std::filesystem::path dir);

  // Offers `deb` as the candidate `version` of `package` (a later call moves the candidate on).
  // The index record names the file under apt's pool name, with its true size and SHA-256 unless
  // `digest` replaces the latter. apt-cache is written anew, so the index stamp sees the change.
  void add(const std::string& package, const std::string& version, const FixtureFile& deb,
           const std::optional<std::string>& digest = std::nullopt);

  // The folder of the stand-ins, and PATH with it first.
  std::filesystem::path bin() const { return m_dir / "bin"; }
  std::string path_value() const;

  // "apt-cache policy a b", "apt-get download -q a=1", ... in the order they were run.
  std::vector<std::string> calls() const;

 private:
  std::filesystem::path m_dir;
};

// The version dpkg has installed of a package, or none.
std::optional<std::string> installed_version(const std::string& package);

// A .deb of an installed package made from its files on this system (see installed_package_members).
FixtureFile deb_of_installed(const std::filesystem::path& folder, const std::string& package);

}  // namespace velnar::test
