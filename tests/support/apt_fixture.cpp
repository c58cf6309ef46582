/*
 * Imitates the package tools with shell scripts and answers the installed system's own dpkg. The
 * constructor writes apt-cache and apt-get into bin() and makes policy, show and debs beside it;
 * each script finds them through its own path's parent folder and appends its call to the calls
 * file. add fills those folders for one package version, calls reads the log back, and path_value
 * puts bin first on PATH so the scripts are found before the system's tools.
 */
#include "tests/support/apt_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

namespace fs = std::filesystem;

namespace {

// Answers from policy/<package> and show/<package>=<version>, as apt-cache does: nothing for a
// package it does not know, exit 100 for a version it has no record of.
constexpr const char* kAptCache = R"(#!/bin/sh
dir=$(dirname "$0")/..
echo "apt-cache $*" >> "$dir/calls"
command=$1
shift
case "$command" in
  policy)
    for p in "$@"; do [ -f "$dir/policy/$p" ] && cat "$dir/policy/$p"; done
    exit 0 ;;
  show)
    status=0
    for p in "$@"; do
      if [ -f "$dir/show/$p" ]; then cat "$dir/show/$p"; echo; else echo "E: No packages found" >&2; status=100; fi
    done
    exit $status ;;
esac
exit 100
)";

// Copies debs/<package>=<version>.deb into the current folder under apt's own name for it.
constexpr const char* kAptGet = R"(#!/bin/sh
dir=$(dirname "$0")/..
echo "apt-get $*" >> "$dir/calls"
[ "$1" = download ] || exit 100
shift
[ "$1" = -q ] && shift
for p in "$@"; do
  f="$dir/debs/$p.deb"
  if [ ! -f "$f" ]; then echo "E: Can't find a source to download version of $p" >&2; exit 100; fi
  name=${p%%=*}
  version=$(printf '%s' "${p#*=}" | sed 's/:/%3a/')
  cp "$f" "./${name}_${version}_amd64.deb"
done
)";

void write_program(const fs::path& file, const char* text) {
  write_file(file, text);
  // Mode 0755, so every user can run the scripts from PATH.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

AptStandIn::AptStandIn(fs::path dir) : m_dir(std::move(dir)) {
  write_program(bin() / "apt-cache", kAptCache);
  write_program(bin() / "apt-get", kAptGet);
  fs::create_directories(m_dir / "policy");
  fs::create_directories(m_dir / "show");
  fs::create_directories(m_dir / "debs");
}

void AptStandIn::add(const std::string& package, const std::string& version,
                     const FixtureFile& deb, const std::optional<std::string>& digest) {
  // The index changes: so does what tells a change of it (the program apt-cache is among that).
  write_program(bin() / "apt-cache", kAptCache);
  fs::copy_file(deb.path, m_dir / "debs" / (package + "=" + version + ".deb"),
                fs::copy_options::overwrite_existing);
  write_file(m_dir / "policy" / package,
             package + ":\n  Installed: (none)\n  Candidate: " + version +
                 "\n  Version table:\n     " + version + " 500\n");
  // When the version has no colon, find answers npos and npos + 1 wraps to 0, keeping the whole
  // version; "1:2.3" gives "2.3".
  const std::string upstream = version.substr(version.find(':') + 1);  // pool names drop the epoch
  write_file(m_dir / "show" / (package + "=" + version),
             "Package: " + package + "\nVersion: " + version + "\nArchitecture: amd64\n" +
                 "Installed-Size: " + std::to_string(deb.size / 1024 + 1) + "\nFilename: pool/main/" +
                 package.substr(0, 1) + "/" + package + "/" + package + "_" + upstream +
                 "_amd64.deb\nSize: " + std::to_string(deb.size) +
                 "\nSHA256: " + digest.value_or(deb.sha256) + "\n");
}

std::string AptStandIn::path_value() const {
  const char* path = std::getenv("PATH");
  // When PATH is unset, /usr/bin:/bin follows the scripts' folder.
  return bin().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::vector<std::string> AptStandIn::calls() const {
  std::vector<std::string> lines;
  std::ifstream in(m_dir / "calls");
  // Before any call has been made the file does not exist, and the list is empty.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<std::string> installed_version(const std::string& package) {
  const RunResult out =
      run({"/usr/bin/dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", package});
  // Only the status "installed" counts; substr(10) drops "installed " (ten characters), so
  // "installed 1.2-3" gives "1.2-3".
  if (out.code != 0 || !out.output.starts_with("installed ")) return std::nullopt;
  return out.output.substr(10);
}

FixtureFile deb_of_installed(const fs::path& folder, const std::string& package) {
  // The .deb is written as <package>.deb inside `folder`.
  return make_deb(folder / (package + ".deb"), package, installed_package_members(package));
}

}  // namespace velnar::test
