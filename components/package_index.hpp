#pragma once
// The distribution's package index, as apt answers it: which version of a package apt would
// install (its candidate), what the index records of that version (file name, size, SHA-256), and
// fetching the .deb file into the download cache with `apt-get download`. No root is needed for
// any of it; apt checks every file against the distribution's signed index, and we check it once
// more against the index's record before anything is placed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/sync.hpp"
#include "components/manifest.hpp"
#include "components/tool_command.hpp"

namespace velnar {

struct KeptIndexAnswers;

// Runs a program and answers what it wrote to standard output. A program that cannot be started,
// runs out of time or exits with a status other than 0 is an error. The process runner lives in a
// layer above this one, so its users hand it in.
using CaptureRun =
    std::function<Result<std::string>(const ToolCommand& command, std::chrono::seconds limit)>;

// The version text of a component from a distribution version: the upstream part without the
// epoch and the Debian revision, cut to its leading digits and dots ("1:10.11.19-0+deb12u1" ->
// "10.11.19", "18.19.0+dfsg-6~deb12u2" -> "18.19.0"). None when that is not a version of one to
// four numbers.
std::optional<std::string> upstream_version(std::string_view candidate);

// The candidates of `apt-cache policy` output: package name -> candidate version, none for
// "(none)". Packages apt does not know do not appear.
std::map<std::string, std::optional<std::string>> parse_apt_policy(std::string_view text);

// One stanza of `apt-cache show` output.
struct IndexRecord {
  std::string package;
  std::string version;
  std::string filename;  // the pool path; empty in a record of the installed packages' status
  std::optional<std::uint64_t> size;
  std::string sha256;
  std::optional<std::uint64_t> installed_kib;  // Installed-Size
  // The packages of Pre-Depends and Depends, in order, the first of each group of alternatives,
  // without version or architecture.
  std::vector<std::string> depends;
};
std::vector<IndexRecord> parse_apt_records(std::string_view text);

// The text every missing or stale index error ends with.
inline constexpr std::string_view kIndexHint =
    "paket listesini 'sudo apt-get update' ile yenileyin";

// Fills version, size and deb_files of a deb package from the index: the candidate of each of its
// distribution packages and that version's record. The component's version is the upstream part
// of the first package's candidate. A package with dependencies gets, in `debs`, every package
// its candidates' records depend on, directly or not, that the dependencies' patterns take (the
// index is asked again for those, round after round). Download errors name the packages the index
// lacks (no candidate, no downloadable record) and end with kIndexHint; a missing apt-cache is
// NotInstalled.
[[nodiscard]] Status resolve_deb_package(Package& package, const CaptureRun& run);

// The same for every deb package of a manifest with two apt-cache runs in all, best effort: a
// package that cannot be resolved keeps an empty version (and no deb_files). Non-default deb
// packages the distribution does not offer are dropped: only what the distribution has is offered.
void resolve_manifest(Manifest& manifest, const CaptureRun& run);

// The built-in manifest with its deb packages resolved (load_manifest, then resolve_manifest).
Manifest load_offered_manifest(const CaptureRun& run);

// What apt reads to answer `apt-cache policy` and `show`, and how to tell that any of it changed.
// `files` count by themselves, `folders` by themselves and by each of their entries (not deeper);
// a path that does not exist counts as absent.
struct IndexSources {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;
};

// apt's own: its package lists, dpkg's status and architectures, its configuration, pins and
// sources (the file APT_CONFIG names as well), and the apt-cache program that PATH gives.
// pkgcache.bin is not among them: apt builds it from these and rebuilds it when they change.
IndexSources apt_index_sources();

// One text that changes whenever anything of `sources` is replaced, written, resized, renamed,
// added or removed (device, inode, type, size, modification and change times of each); none when
// any of it cannot be read.
std::optional<std::string> index_stamp(const IndexSources& sources);

using IndexStampRead = std::function<std::optional<std::string>()>;

// index_stamp of apt_index_sources.
std::optional<std::string> apt_index_stamp();

// load_offered_manifest with apt's outputs kept in `kept` and reused while `stamp` reads as it did
// when they were read. One query at a time: a caller arriving while one runs waits for it and
// takes its answers. Nothing of a query that failed is kept, nor of one during which the stamp
// changed; with no stamp, apt is asked afresh and nothing is kept.
Manifest load_offered_manifest(Mutex<KeptIndexAnswers>& kept, const CaptureRun& run,
                               const IndexStampRead& stamp = apt_index_stamp);

// The same at the program's start, with the answers also kept in `file` (of the data folder), so
// that a start with the index unchanged answers without apt: answers the file holds for the
// current stamp are taken when nothing is kept yet (a file that is not one of ours, or of another
// stamp, is passed over); what is kept afterwards is written back to it. The commands never read
// or write the file.
void warm_offered_manifest(Mutex<KeptIndexAnswers>& kept, const CaptureRun& run,
                           const std::filesystem::path& file,
                           const IndexStampRead& stamp = apt_index_stamp);

// Whether the cache folder holds the .deb file under its pool file name with the record's size and
// SHA-256. A file there that does not match is removed.
[[nodiscard]] Result<bool> deb_cached(const DebFile& deb, const std::filesystem::path& cache_dir);

// Fetches the .deb file into the cache folder with `apt-get download <package>=<version>` (run in
// a work folder beside the cache, since apt-get writes where it runs). The file must match the
// record, else Checksum and it is removed; a failed apt-get is Download ending with kIndexHint.
[[nodiscard]] Status download_deb_file(const DebFile& deb, const std::filesystem::path& cache_dir,
                                       const CaptureRun& run);

// The cache file of a .deb file.
std::filesystem::path deb_cache_path(const std::filesystem::path& cache_dir, const DebFile& deb);

// The distribution package that holds a file of this name, as `dpkg -S` knows it (installed
// packages only); none when it does not, or when dpkg cannot be asked.
std::optional<std::string> dpkg_owner(std::string_view file_name, const CaptureRun& run);

}  // namespace velnar
