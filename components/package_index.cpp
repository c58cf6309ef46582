/*
 * Resolves the manifest's Debian packages against the system's apt index and fetches their .deb
 * files into a cache. ask_index runs apt-cache policy for candidate versions and apt-cache show
 * for those versions' records. complete_dependencies repeats that for followed dependencies, and
 * fill_package turns the answers into DebFile entries with sizes and SHA-256 digests. Every apt
 * run goes through a CaptureRun, so load_offered_manifest can serve outputs kept per command line
 * while a stamp of apt's files, folders and program stays unchanged. warm_offered_manifest loads
 * and saves those outputs as JSON. Downloads land in a scratch folder and are checked before being
 * moved into the cache.
 */
#include "components/package_index.hpp"

#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "app/program_search.hpp"
#include "app/state.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "app/version.hpp"
#include "components/digest.hpp"
#include "platform/fd.hpp"
#include "platform/json.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

// Time limits handed to each CaptureRun: an apt-cache query, one apt-get download and one dpkg -S
// lookup.
constexpr std::chrono::seconds kQueryLimit{120};
constexpr std::chrono::seconds kDownloadLimit{900};
constexpr std::chrono::seconds kOwnerLimit{30};
// Scratch folder under the cache dir; each download empties it first and removes it afterwards.
constexpr std::string_view kDownloadFolder = ".apt-download";
// Composer's libraries reach three levels deep; a chain longer than this is not a library set.
constexpr int kMaxDependencyRounds = 8;

// apt translates its words ("Candidate:") under other locales; field names of records it never
// translates, but one rule for both is simpler.
Result<ToolCommand> apt_command(std::string_view program, std::vector<std::string> args) {
  const auto found = find_in_path(program);
  // A program missing from PATH gives NotInstalled naming that program, before anything runs.
  if (!found) {
    return fail(AppError::not_installed(
        fmt::format("{} (dağıtımın paket araçları)", program)));
  }
  return ToolCommand{found->string(), std::move(args), {}, {{"LC_ALL", "C"}}};
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The back also loses '\r', so lines of CRLF text compare as their LF forms.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be decimal digits: "", "12 " and values beyond 64 bits all give none.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

AppError index_lacks(const std::vector<std::string>& names) {
  return AppError::download(
      fmt::format("{}: dağıtımın paket dizininde yok; {}", joined(names), kIndexHint));
}

bool plain_file_name(std::string_view name) {
  // Accepts a single name with no separator or NUL that is not "." or "..", so joined to a folder
  // it names an entry directly inside it.
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The record of exactly this version that can be downloaded: it names a pool file, its size and
// its digest. The status of installed packages has records without them.
const IndexRecord* downloadable(const std::vector<IndexRecord>& records, std::string_view package,
                                std::string_view version) {
  for (const IndexRecord& r : records) {
    // The first match wins. 64 is the length of a SHA-256 digest in hex, and a record lacking
    // Filename, Size or the digest is skipped.
    if (r.package == package && r.version == version && !r.filename.empty() && r.size &&
        r.sha256.size() == 64) {
      return &r;
    }
  }
  return nullptr;
}

struct IndexAnswers {
  // Holds the candidate for each name policy reported, empty for "(none)"; names policy does not
  // mention have no key. records holds what show printed.
  std::map<std::string, std::optional<std::string>> candidates;
  std::vector<IndexRecord> records;
};

// Two runs for any number of packages: their candidates, then those versions' records.
Result<IndexAnswers> ask_index(const std::vector<std::string>& names, const CaptureRun& run) {
  IndexAnswers answers;
  std::vector<std::string> args = {"policy"};
  args.insert(args.end(), names.begin(), names.end());
  // One policy run covers all names; its failure, or a missing apt-cache, is returned as is.
  const std::string policy = TRY(run(TRY(apt_command("apt-cache", std::move(args))), kQueryLimit));
  answers.candidates = parse_apt_policy(policy);

  std::vector<std::string> show = {"show"};
  for (const std::string& name : names) {
    const auto it = answers.candidates.find(name);
    // Only names with a candidate are shown, each pinned as "name=version", for example
    // "foo=1.2-3".
    if (it != answers.candidates.end() && it->second) show.push_back(name + "=" + *it->second);
  }
  // Only the "show" word is left, meaning nothing has a candidate, so there is no second run and
  // records stay empty.
  if (show.size() == 1) return answers;
  auto records = run(TRY(apt_command("apt-cache", std::move(show))), kQueryLimit);
  // A failed show becomes a download error carrying apt's message and the index hint.
  if (!records) {
    return fail(AppError::download(fmt::format("paket dizini okunamadı: {}; {}",
                                               records.error().message(), kIndexHint)));
  }
  answers.records = parse_apt_records(*records);
  return answers;
}

// Fills the package from the answers; the names the index lacks, when it cannot.
std::vector<std::string> fill_package(Package& package, const IndexAnswers& answers) {
  std::vector<std::string> missing;
  std::vector<DebFile> files;
  for (const std::string& name : package.debs) {
    const auto it = answers.candidates.find(name);
    const IndexRecord* record =
        it == answers.candidates.end() || !it->second
            ? nullptr
            : downloadable(answers.records, name, *it->second);
    // Takes the last part of the pool path: "pool/main/f/foo/foo_1.2-3_amd64.deb" gives
    // "foo_1.2-3_amd64.deb". With no slash, rfind's npos plus one is 0 and the whole text is kept.
    const std::string_view file =
        record == nullptr ? std::string_view()
                          : std::string_view(record->filename).substr(record->filename.rfind('/') + 1);
    if (record == nullptr || !plain_file_name(file)) {
      missing.push_back(name);
      continue;
    }
    // Installed size is recorded in KiB and becomes bytes here; it is 0 when the record lacks it.
    files.push_back({name, record->version, std::string(file), *record->size, record->sha256,
                     record->installed_kib.value_or(0) * 1024});
  }
  // Any missing name leaves the package untouched, and every missing name is reported at once.
  if (!missing.empty()) return missing;
  // The package's version comes from its first deb: candidate "1:8.1.2-1ubuntu2" gives "8.1.2". An
  // unusable one reports that deb as missing.
  const auto version = upstream_version(files.front().version);
  if (!version) return {package.debs.front()};
  package.version = *version;
  package.size = 0;
  // Size is the sum of the download sizes, not of the installed sizes.
  for (const DebFile& f : files) package.size += f.size;
  package.deb_files = std::move(files);
  return {};
}

// The package names of a Depends field: the first of each group of alternatives, without its
// version ("(>= 1.0)") or architecture (":any").
std::vector<std::string> dependency_names(std::string_view field) {
  std::vector<std::string> names;
  for (const std::string_view group : split_text(field, ',')) {
    // The field "libc6 (>= 2.34), libssl3 | libssl1.1, python3:any" yields libc6, libssl3 and
    // python3.
    const std::string_view first = trim(group.substr(0, group.find('|')));
    std::string name(first.substr(0, first.find_first_of(" \t(:")));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    // Shell-style glob with no flags, so "php8.1-*" matches "php8.1-common".
    return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
  });
}

// Adds to the package's debs what the records of its debs' candidates depend on and its
// dependencies take; answers the names added. A name whose record is not known yet is walked once
// it is.
std::vector<std::string> take_dependencies(Package& package, const IndexAnswers& answers) {
  std::vector<std::string> added;
  if (!package.dependencies) return added;
  const DebDependencies& rule = *package.dependencies;
  // Loops by index because the push_back below grows debs and would invalidate iterators; names it
  // adds are walked in this same pass. For the same reason name is a copy rather than a reference.
  for (std::size_t i = 0; i < package.debs.size(); ++i) {
    const std::string name = package.debs[i];
    const auto it = answers.candidates.find(name);
    const IndexRecord* record = it == answers.candidates.end() || !it->second
                                    ? nullptr
                                    : downloadable(answers.records, name, *it->second);
    // A name whose record is not known yet is skipped; later rounds walk every deb again once it
    // is.
    if (record == nullptr) continue;
    for (const std::string& dependency : record->depends) {
      // A dependency is taken only when a follow pattern matches, no leave_out pattern does, and
      // it is not already a deb.
      if (!matches_any(rule.follow, dependency) || matches_any(rule.leave_out, dependency) ||
          std::find(package.debs.begin(), package.debs.end(), dependency) != package.debs.end()) {
        continue;
      }
      package.debs.push_back(dependency);
      added.push_back(dependency);
    }
  }
  return added;
}

// Asks the index about the dependencies the packages take, round after round, until no new one
// turns up. The answers gain what each round learns.
Status complete_dependencies(const std::vector<Package*>& packages, IndexAnswers& answers,
                             const CaptureRun& run) {
  // Runs at most kMaxDependencyRounds rounds. Names still unasked after the last round have no
  // candidate, so fill_package reports them missing.
  for (int round = 0; round < kMaxDependencyRounds; ++round) {
    std::vector<std::string> ask;
    for (Package* package : packages) {
      for (std::string& name : take_dependencies(*package, answers)) {
        // Names already asked, even those without a candidate, are skipped, and a name added by
        // several packages is asked once.
        if (!answers.candidates.contains(name) &&
            std::find(ask.begin(), ask.end(), name) == ask.end()) {
          ask.push_back(std::move(name));
        }
      }
    }
    if (ask.empty()) return ok();
    IndexAnswers more = TRY(ask_index(ask, run));
    // merge moves only the keys answers lacks, so an existing candidate is never replaced.
    answers.candidates.merge(more.candidates);
    answers.records.insert(answers.records.end(), std::make_move_iterator(more.records.begin()),
                           std::make_move_iterator(more.records.end()));
  }
  return ok();
}

std::vector<std::string> deb_names(const std::vector<Package>& packages) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const Package& p : packages) {
    if (p.format != PackageFormat::Deb) continue;
    for (const std::string& name : p.debs) {
      if (seen.insert(name).second) names.push_back(name);
    }
  }
  return names;
}

Status remove_tree(const fs::path& path) {
  std::error_code ec;
  // An absent path removes nothing and is not an error.
  fs::remove_all(path, ec);
  if (ec) return fail(AppError::io(ec, path));
  return ok();
}

// One line of a stamp: the path's identity, size and times, or its absence. False when the system
// cannot tell.
bool stamp_path(const fs::path& path, std::string& out) {
  struct stat st {};
  out += path.native();
  if (::stat(path.c_str(), &st) != 0) {
    // Only absence is recorded, as "path\t-"; any other stat failure makes the whole stamp
    // unknown.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    out += "\t-\n";
    return true;
  }
  // Records device, inode, mode in octal, size, and modification and change times to the
  // nanosecond; replacing or rewriting the file changes this line.
  out += fmt::format("\t{} {} {:o} {} {}.{:09} {}.{:09}\n", st.st_dev, st.st_ino, st.st_mode,
                     st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec);
  return true;
}

// A folder's entries in name order (the order the system lists them in is not stable); none for
// a folder that is absent, or that cannot be listed.
std::optional<std::vector<fs::path>> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // An absent folder lists as empty, since its own stamp line already records that it is
    // missing.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
      return entries;
    return std::nullopt;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  // increment(ec) ends the loop on error, so a listing cut short is caught here.
  if (ec) return std::nullopt;
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The command line a kept output answers: everything that makes the run what it is.
std::string command_key(const ToolCommand& command) {
  std::string key = command.program;
  for (const std::string& arg : command.args)
    key += '\0' + arg;
  // NUL separators, with a double one before the folder, keep args {"show","x"} and {"show x"}
  // apart: "p\0show\0x" versus "p\0show x".
  key += std::string(2, '\0') + command.cwd.native();
  for (const auto& [name, value] : command.env)
    key += '\0' + name + '=' + value;
  return key;
}

// The kept answers as the file holds them: {"stamp": text, "outputs": {command line: text}}.
std::optional<KeptIndexAnswers> read_kept(const fs::path& file) {
  auto text = read_text_file(file);
  if (!text) return std::nullopt;
  const auto document = platform::parse_json(*text);
  // A file with repeated keys is rejected.
  if (!document || !document->repeated.empty()) return std::nullopt;
  const nlohmann::json& value = *document->value;
  // The object must have exactly these two members; any other shape gives none.
  if (!value.is_object() || value.size() != 2 || !value.contains("stamp") ||
      !value["stamp"].is_string() || !value.contains("outputs") || !value["outputs"].is_object()) {
    return std::nullopt;
  }
  KeptIndexAnswers kept{value["stamp"].get<std::string>(), {}};
  for (const auto& [key, output] : value["outputs"].items()) {
    // One non-string output rejects the whole file rather than keeping part of it.
    if (!output.is_string()) return std::nullopt;
    kept.outputs.emplace(key, output.get<std::string>());
  }
  return kept;
}

// Best effort: without the file the next start asks apt again. Outputs that are not UTF-8 cannot
// be written exactly, so they are not written at all.
void write_kept(const fs::path& file, const KeptIndexAnswers& kept) {
  nlohmann::ordered_json outputs = nlohmann::ordered_json::object();
  for (const auto& [key, output] : kept.outputs)
    outputs[key] = output;
  // Requires kept.stamp to be set; warm_offered_manifest writes only when it is.
  const auto text = platform::dump_json_strict(
      nlohmann::ordered_json{{"stamp", *kept.stamp}, {"outputs", outputs}});
  if (text) (void)write_if_changed(file, *text, WriteSpec{.backup_suffix = ""});
}

// A file of the cache that matches the record.
Result<bool> matches(const fs::path& file, const DebFile& deb) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // Size is compared first, so a mismatch skips hashing. An unreadable size counts as no match,
  // while a hashing error is returned.
  if (ec || size != deb.size) return false;
  return TRY(sha256_file_hex(file)) == deb.sha256;
}

}  // namespace

// Tracing "1:7.4.33+dfsg-1": the epoch "1:" is dropped and the last dash cuts the text to
// "7.4.33+dfsg". The first character outside digits and dots then ends it at "7.4.33". Trailing
// dots are removed, and parse_version must accept the result.
std::optional<std::string> upstream_version(std::string_view candidate) {
  if (const auto colon = candidate.find(':'); colon != std::string_view::npos) {
    candidate.remove_prefix(colon + 1);
  }
  if (const auto dash = candidate.rfind('-'); dash != std::string_view::npos) {
    candidate = candidate.substr(0, dash);
  }
  const auto end = candidate.find_first_not_of("0123456789.");
  std::string_view version = candidate.substr(0, end);
  while (!version.empty() && version.back() == '.') version.remove_suffix(1);
  if (!parse_version(version)) return std::nullopt;
  return std::string(version);
}

std::map<std::string, std::optional<std::string>> parse_apt_policy(std::string_view text) {
  std::map<std::string, std::optional<std::string>> out;
  std::string current;
  for (std::string_view line : split_text(text, '\n')) {
    line = line.substr(0, line.find_last_not_of('\r') + 1);
    // A line at column 0 ending in ':', such as "php8.1-cli:", names the package that the
    // following lines describe.
    if (!line.empty() && line.front() != ' ' && line.back() == ':') {
      current = std::string(line.substr(0, line.size() - 1));
      continue;
    }
    const std::string_view trimmed = trim(line);
    constexpr std::string_view kCandidate = "Candidate:";
    // Candidate lines before any package header are ignored, and a second one for the same name
    // overwrites the first.
    if (current.empty() || !trimmed.starts_with(kCandidate)) continue;
    const std::string_view value = trim(trimmed.substr(kCandidate.size()));
    out[current] = value == "(none)" || value.empty() ? std::nullopt
                                                       : std::optional<std::string>(value);
  }
  return out;
}

std::vector<IndexRecord> parse_apt_records(std::string_view text) {
  std::vector<IndexRecord> records;
  IndexRecord current;
  bool open = false;
  // close keeps a record only if it had a Package field, then starts an empty one.
  const auto close = [&] {
    if (open && !current.package.empty()) records.push_back(std::move(current));
    current = {};
    open = false;
  };
  bool in_depends = false;  // the last field was a list of dependencies, which may go on
  for (const std::string_view line : split_text(text, '\n')) {
    if (trim(line).empty()) {
      close();
      continue;
    }
    open = true;
    // Folded lines continue only Depends and Pre-Depends; continuations of other fields, such as
    // Description, are dropped.
    if (line.front() == ' ' || line.front() == '\t') {  // a continuation line
      if (in_depends) {
        for (std::string& name : dependency_names(line))
          current.depends.push_back(std::move(name));
      }
      continue;
    }
    const auto colon = line.find(':');
    // A line without a colon is skipped but still keeps the record open.
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    in_depends = key == "Depends" || key == "Pre-Depends";
    const std::string_view value = trim(line.substr(colon + 1));
    if (key == "Package") {
      current.package = value;
    } else if (key == "Version") {
      current.version = value;
    } else if (key == "Filename") {
      current.filename = value;
    } else if (key == "Size") {
      // An unparsable Size leaves none, which makes the record not downloadable.
      current.size = parse_count(value);
    } else if (key == "SHA256") {
      current.sha256 = lower_ascii(value);
    } else if (key == "Installed-Size") {
      current.installed_kib = parse_count(value);
    } else if (key == "Depends" || key == "Pre-Depends") {
      for (std::string& name : dependency_names(value))
        current.depends.push_back(std::move(name));
    }
  }
  close();
  return records;
}

// Unlike resolve_manifest, any failed apt run or missing name fails this call.
Status resolve_deb_package(Package& package, const CaptureRun& run) {
  IndexAnswers answers = TRY(ask_index(package.debs, run));
  TRY(complete_dependencies({&package}, answers, run));
  const std::vector<std::string> missing = fill_package(package, answers);
  if (!missing.empty()) return fail(index_lacks(missing));
  return ok();
}

void resolve_manifest(Manifest& manifest, const CaptureRun& run) {
  const std::vector<std::string> names = deb_names(manifest.packages);
  if (names.empty()) return;
  // One policy run and one show run serve every deb of every package.
  auto answers = ask_index(names, run);
  if (answers) {
    std::vector<Package*> taking;
    for (Package& p : manifest.packages) {
      if (p.format == PackageFormat::Deb && p.dependencies) taking.push_back(&p);
    }
    // Best effort like the rest: a package whose dependencies could not be asked about lacks
    // their candidates below and stays unresolved.
    (void)complete_dependencies(taking, *answers, run);
  }
  std::vector<Package> kept;
  for (Package& p : manifest.packages) {
    if (p.format == PackageFormat::Deb) {
      // When the index could not be asked at all, no Deb package resolves; fill_package sets
      // version, size and files for those that do.
      const bool resolved = answers && fill_package(p, *answers).empty();
      // Unresolved packages are dropped unless they are defaults, and the kept ones stay in their
      // order.
      if (!resolved && !p.is_default) continue;
    }
    kept.push_back(std::move(p));
  }
  manifest.packages = std::move(kept);
}

Manifest load_offered_manifest(const CaptureRun& run) {
  Manifest manifest = load_manifest();
  resolve_manifest(manifest, run);
  return manifest;
}

IndexSources apt_index_sources() {
  // Lists the files and folders whose change can change apt's answers; folders are stamped
  // together with their direct entries.
  IndexSources sources{{"/var/lib/dpkg/status", "/var/lib/dpkg/arch", "/etc/apt/apt.conf",
                        "/etc/apt/preferences", "/etc/apt/sources.list"},
                       {"/var/lib/apt/lists", "/var/lib/dpkg/updates", "/etc/apt/apt.conf.d",
                        "/etc/apt/preferences.d", "/etc/apt/sources.list.d"}};
  if (const char* config = std::getenv("APT_CONFIG"); config != nullptr && *config != '\0') {
    // An APT_CONFIG file and the apt-cache program itself also count.
    sources.files.emplace_back(config);
  }
  if (const auto program = find_in_path("apt-cache")) sources.files.push_back(*program);
  return sources;
}

// Stamps files first, then each folder and its entries in name order, so the same state gives the
// same text. Subfolders' contents are not walked, and any part that cannot be read gives none.
std::optional<std::string> index_stamp(const IndexSources& sources) {
  std::string stamp;
  for (const fs::path& file : sources.files) {
    if (!stamp_path(file, stamp)) return std::nullopt;
  }
  for (const fs::path& folder : sources.folders) {
    if (!stamp_path(folder, stamp)) return std::nullopt;
    const auto entries = folder_entries(folder);
    if (!entries) return std::nullopt;
    for (const fs::path& entry : *entries) {
      if (!stamp_path(entry, stamp)) return std::nullopt;
    }
  }
  return stamp;
}

std::optional<std::string> apt_index_stamp() {
  return index_stamp(apt_index_sources());
}

Manifest load_offered_manifest(Mutex<KeptIndexAnswers>& kept, const CaptureRun& run,
                               const IndexStampRead& stamp) {
  Manifest manifest = load_manifest();
  // The Windows form has nothing to ask the index.
  if (deb_names(manifest.packages).empty()) return manifest;
  // The lock is held through the whole resolve; when lock() yields nothing, the manifest is
  // resolved without kept outputs.
  auto guard = kept.lock();
  if (!guard) {
    resolve_manifest(manifest, run);
    return manifest;
  }
  KeptIndexAnswers& answers = **guard;
  const std::optional<std::string> before = stamp();
  // An unknown stamp, or one that no longer matches, drops all kept outputs.
  if (!before || answers.stamp != before) answers = {};

  std::map<std::string, std::string> fresh;
  bool failed = false;
  const CaptureRun keeping = [&](const ToolCommand& command,
                                 std::chrono::seconds limit) -> Result<std::string> {
    const std::string key = command_key(command);
    // A kept output answers without running apt, and only fresh successful outputs are collected.
    if (const auto it = answers.outputs.find(key); it != answers.outputs.end()) return it->second;
    Result<std::string> out = run(command, limit);
    if (out) {
      fresh.emplace(key, *out);
    } else {
      failed = true;
    }
    return out;
  };
  resolve_manifest(manifest, keeping);
  // A run that failed says nothing lasting about the index (apt busy, out of time); and what was
  // read while the index changed may belong to neither state.
  if (before && !failed && !fresh.empty() && stamp() == before) {
    answers.stamp = before;
    answers.outputs.merge(fresh);
  }
  return manifest;
}

void warm_offered_manifest(Mutex<KeptIndexAnswers>& kept, const CaptureRun& run,
                           const fs::path& file, const IndexStampRead& stamp) {
  // Stored answers are loaded only into an empty cache and only when their stamp matches the
  // current one. read_kept always yields a stamp, so an unknown current stamp loads nothing.
  if (auto guard = kept.lock(); guard && !(*guard)->stamp) {
    if (auto stored = read_kept(file); stored && stored->stamp == stamp()) {
      **guard = std::move(*stored);
    }
  }
  (void)load_offered_manifest(kept, run, stamp);
  // The lock is taken again after resolving, and the file is written only when answers were kept
  // under a known stamp.
  if (auto guard = kept.lock(); guard && (*guard)->stamp) write_kept(file, **guard);
}

fs::path deb_cache_path(const fs::path& cache_dir, const DebFile& deb) {
  return cache_dir / deb.file;
}

Status check_file_name(const DebFile& deb) {
  if (plain_file_name(deb.file) && deb.file.ends_with(".deb")) return ok();
  return fail(AppError::invalid_input(fmt::format("geçersiz paket dosyası adı: {}", deb.file)));
}

Result<bool> deb_cached(const DebFile& deb, const fs::path& cache_dir) {
  TRY(check_file_name(deb));
  const fs::path cache = deb_cache_path(cache_dir, deb);
  std::error_code ec;
  // symlink_status does not follow links, so a link or any other non-regular entry counts as not
  // cached.
  if (!fs::is_regular_file(fs::symlink_status(cache, ec))) return false;
  if (TRY(matches(cache, deb))) return true;
  // A mismatching file is removed so the next download can take its place; a failed removal is an
  // error.
  fs::remove(cache, ec);
  if (ec) return fail(AppError::io(ec, cache));
  return false;
}

Status download_deb_file(const DebFile& deb, const fs::path& cache_dir, const CaptureRun& run) {
  TRY(check_file_name(deb));
  const fs::path cache = deb_cache_path(cache_dir, deb);
  const fs::path work = cache_dir / kDownloadFolder;
  // Leftovers from an earlier run are cleared so the one-.deb check below sees only this download.
  TRY(remove_tree(work));
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return fail(AppError::io(ec, work));
  // Every failure after the folder exists goes through leave, which removes the folder as a best
  // effort.
  const auto leave = [&](AppError error) -> Status {
    (void)remove_tree(work);
    return fail(std::move(error));
  };

  ToolCommand command =
      TRY(apt_command("apt-get", {"download", "-q", deb.package + "=" + deb.version}));
  command.cwd = work;
  if (auto fetched = run(command, kDownloadLimit); !fetched) {
    return leave(AppError::download(
        fmt::format("{}={} indirilemedi: {}; paket listesi eskimiş olabilir, {}", deb.package,
                    deb.version, fetched.error().message(), kIndexHint)));
  }
  std::vector<fs::path> files;
  // An iterator that cannot open the folder yields nothing, and the count check below then reports
  // it.
  for (const auto& entry : fs::directory_iterator(work, ec)) {
    std::error_code type_ec;
    if (entry.is_regular_file(type_ec) && entry.path().extension() == ".deb") {
      files.push_back(entry.path());
    }
  }
  // Zero .deb files and several .deb files are both errors.
  if (files.size() != 1) {
    return leave(AppError::download(fmt::format(
        "{}={}: apt-get download bir .deb dosyası bırakmadı", deb.package, deb.version)));
  }
  auto actual = sha256_file_hex(files.front());
  if (!actual) return leave(std::move(actual).error());
  const auto size = fs::file_size(files.front(), ec);
  // A digest mismatch, an unreadable size or a size mismatch all give a checksum error naming the
  // expected and actual digests.
  if (*actual != deb.sha256 || ec || size != deb.size) {
    return leave(AppError::checksum(deb.file, deb.sha256, *actual));
  }
  // work is inside cache_dir, so the rename stays on one file system and replaces any file already
  // at cache.
  fs::rename(files.front(), cache, ec);
  if (ec) return leave(AppError::io(ec, cache));
  return remove_tree(work);
}

std::optional<std::string> dpkg_owner(std::string_view file_name, const CaptureRun& run) {
  auto command = apt_command("dpkg", {"-S", std::string(file_name)});
  if (!command) return std::nullopt;
  const auto out = run(*command, kOwnerLimit);
  if (!out) return std::nullopt;
  // "libfoo1:amd64: /usr/lib/x86_64-linux-gnu/libfoo.so.1"; several owners are comma-separated.
  for (const std::string_view line : split_text(*out, '\n')) {
    // The owner ends at the first ": ". In "libfoo1:amd64: /usr/lib/libfoo.so.1" that comes after
    // "amd64", since the architecture's colon is not followed by a space.
    const auto end = line.find(": ");
    if (end == std::string_view::npos || end == 0) continue;
    std::string owner(line.substr(0, end));
    // With several owners only the first is kept, and then its architecture is cut:
    // "libfoo1:amd64, libfoo1:i386" gives "libfoo1".
    if (const auto comma = owner.find(','); comma != std::string::npos) owner.resize(comma);
    if (const auto arch = owner.find(':'); arch != std::string::npos) owner.resize(arch);
    return owner;
  }
  // A failed command, a missing dpkg or output with no owner line all give none.
  return std::nullopt;
}

}  // namespace velnar
