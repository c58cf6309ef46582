/*
 * Implements the privileged helper that gives the home's nginx the low-port bind capability, and
 * the unprivileged side that detects and requests it. The helper's steps run in order: argument
 * checks, then opening the binary and the kept package with the requester's file rights, then
 * proving the package against the apt index and extracting its nginx member, then comparing bytes
 * and granting under a read lease. Each step turns its failure into a reason string, and only the
 * grant step separates a refusal from a failed grant.
 */
#include "services/port_grant.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/elevation.hpp"
#include "app/version.hpp"
#include "components/deb.hpp"
#include "platform/beneath.hpp"
#include "platform/bytes.hpp"
#include "platform/caller_files.hpp"
#include "platform/file_caps.hpp"
#include "platform/target.hpp"
#include "services/ports.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;
using Refusal = std::unexpected<std::string>;

// The distribution's nginx package is about half a megabyte and its program a little over one.
constexpr std::size_t kMaxPackageBytes = std::size_t{64} << 20;
constexpr std::chrono::seconds kIndexLimit{60};
constexpr const char* kAptCache = "/usr/bin/apt-cache";

// Rejects relative paths and any "." or ".." part, so the lexical relative path taken afterwards
// cannot climb out of the home through a path that only looks nested.
bool plain_absolute(const fs::path& path) {
  if (!path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

// Where the package's program is: the member the installer took nginx from.
std::string_view nginx_member() {
  // Uses the source member of the first layout rule that installs to "nginx", so the helper
  // extracts the same member the installer did.
  for (const DebRule& rule : deb_layout(PackageKind::Nginx).rules) {
    if (rule.to == "nginx") return rule.from;
  }
  return {};
}

}  // namespace

// args[0] is the program path, so the option must be the second element. Extra arguments still
// count as a call here; run_port_grant_helper rejects them with its size check.
bool is_port_grant_call(std::span<const std::string> args) {
  return args.size() >= 2 && args[1] == kPortGrantOption;
}

std::expected<platform::UniqueFd, std::string> open_grant_target(const fs::path& home,
                                                                 const fs::path& binary,
                                                                 uid_t requester) {
  using Refusal = std::unexpected<std::string>;
  if (!plain_absolute(home) || !plain_absolute(binary)) return Refusal("not an absolute path");
  // A binary outside the home yields parts beginning with "..", which fail the "bin" check below.
  const fs::path relative = binary.lexically_relative(home.lexically_normal());
  const std::vector<fs::path> parts(relative.begin(), relative.end());
  const std::string program = platform::exe_name("nginx");
  // There must be exactly four parts after the home. For home /home/u,
  // /home/u/bin/nginx/1.24.0/<program> gives bin, nginx, 1.24.0 and the program name, and 1.24.0
  // must parse as a version.
  if (parts.size() != 4 || parts[0] != "bin" || parts[1] != "nginx" || parts[3] != program ||
      !parse_version(parts[2].string())) {
    return Refusal(fmt::format("not {}/bin/nginx/<version>/{}", home.string(), program));
  }
  const auto home_fd = platform::open_dir(home);
  if (!home_fd) return Refusal(fmt::format("home: {}", home_fd.error().message()));
  // From the home folder down nothing is a link: the file is where the path says.
  auto file = platform::open_file_beneath(*home_fd, relative);
  if (!file) return Refusal(fmt::format("open: {}", file.error().message()));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return Refusal("stat failed");
  if (!S_ISREG(st.st_mode)) return Refusal("not a regular file");
  // Owner and write bits are checked on the opened descriptor rather than the path, so they
  // describe the very file that is later granted.
  if (st.st_uid != requester) return Refusal("owned by another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refusal("writable by group or others");
  return std::move(*file);
}

IndexShow apt_index_show(const CaptureRun& run) {
  return [run](std::string_view package) -> Result<std::vector<IndexRecord>> {
    // LC_ALL=C keeps apt-cache's output untranslated for parse_apt_records, and the command runs
    // from the root folder.
    const ToolCommand show{kAptCache, {"show", std::string(package)}, "/", {{"LC_ALL", "C"}}};
    return parse_apt_records(TRY(run(show, kIndexLimit)));
  };
}

std::expected<std::string, std::string> read_kept_package(const fs::path& home,
                                                          const fs::path& binary) {
  const auto home_fd = platform::open_dir(home);
  if (!home_fd) return Refusal(fmt::format("home: {}", home_fd.error().message()));
  // The package sits in the binary's version folder: for bin/nginx/1.24.0/nginx this is
  // bin/nginx/1.24.0/ followed by kNginxPackageFile.
  const fs::path relative =
      binary.lexically_relative(home.lexically_normal()).parent_path() / kNginxPackageFile;
  const auto file = platform::open_file_beneath(*home_fd, relative);
  if (!file) return Refusal(fmt::format("{}: {}", relative.string(), file.error().message()));
  auto bytes = platform::read_regular(*file, kMaxPackageBytes);
  if (!bytes) return Refusal(fmt::format("{}: {}", relative.string(), bytes.error().message()));
  return std::move(*bytes);
}

std::expected<std::string, std::string> distribution_program(std::string_view package,
                                                             std::string_view version,
                                                             const IndexShow& show) {
  const auto records = show(kNginxDistributionPackage);
  if (!records) return Refusal(fmt::format("package index: {}", records.error().message()));
  // A record counts only when the name, byte size, SHA-256 and upstream version all match at once.
  // A matching digest under another version is not enough.
  const std::string digest = platform::sha256_hex(package);
  const auto record = std::find_if(records->begin(), records->end(), [&](const IndexRecord& r) {
    return r.package == kNginxDistributionPackage && r.size == package.size() &&
           r.sha256 == digest && upstream_version(r.version) == version;
  });
  if (record == records->end()) {
    return Refusal(fmt::format("the kept package is no {} {} the package index records",
                               kNginxDistributionPackage, version));
  }
  // The member is extracted only after the package is proven. The grant then compares the binary
  // against these bytes, not against the kept package.
  auto program = read_deb_member(package, nginx_member(), kMaxPackageBytes, kNginxPackageFile);
  if (!program) return Refusal(program.error().message());
  return std::move(*program);
}

GrantAnswer grant_if_same(const platform::UniqueFd& binary, std::string_view program,
                          uid_t requester,
                          const std::function<void(const platform::UniqueFd&)>& after_check) {
  const auto refused = [](std::string reason) {
    return GrantAnswer{kGrantRefused, std::move(reason)};
  };
  struct stat st {};
  // The original mode and owner are captured here, before any change, so undo can restore them.
  if (::fstat(binary.get(), &st) != 0) return refused("stat failed");
  if (const auto leased = platform::take_read_lease(binary); !leased) {
    return refused(fmt::format("open for writing elsewhere ({})", leased.error().message()));
  }
  const auto answer = [&]() -> GrantAnswer {
    const auto bytes = platform::read_regular(binary, program.size());
    if (!bytes || *bytes != program) return refused("not the distribution's nginx program");
    if (after_check) after_check(binary);
    // undo reverses the steps in the opposite order of granting and ignores its own errors. A set
    // error code means a step failed (kGrantFailed); an empty code means a writer intervened
    // (kGrantRefused).
    const auto undo = [&](std::string_view what, const std::error_code& error) -> GrantAnswer {
      (void)platform::remove_capabilities(binary);
      (void)platform::remove_access_list(binary);
      (void)platform::set_file_mode(binary, st.st_mode & 07777);
      (void)platform::set_file_owner(binary, st.st_uid, st.st_gid);
      if (error) return {kGrantFailed, fmt::format("{}: {}", what, error.message())};
      return refused(std::string(what));
    };
    // Root ownership comes first. If it fails, undo still puts back the captured owner and mode.
    if (const auto chown = platform::set_file_owner(binary, 0, 0); !chown) {
      return undo("owner", chown.error());
    }
    // The capability is for the user who asked alone: other accounts of the machine could
    // otherwise run the program and take the low ports with it.
    if (const auto limited = platform::limit_execution_to(binary, requester); !limited) {
      return undo("access list", limited.error());
    }
    const auto granted = platform::grant_bind_capability(binary);
    if (!granted) return undo("capability", granted.error());
    // A broken lease means somebody opened the file for writing during the grant, so the whole
    // grant is undone instead of reported as done.
    if (platform::read_lease_unbroken(binary)) return {kGrantDone, ""};
    return undo("opened for writing during the grant", {});
  }();
  // The lease is released on every path out of the lambda, including the refusals that come before
  // any change.
  platform::release_lease(binary);
  return answer;
}

int run_port_grant_helper(std::span<const std::string> args, uid_t requester,
                          const IndexShow& show) {
  // The arguments must be program, option, home and binary. Any other count is a malformed
  // request, not a refusal.
  if (args.size() != 4) return kGrantBadRequest;
  const fs::path home(args[2]);
  const fs::path binary(args[3]);
  if (!home.is_absolute() || !binary.is_absolute()) return kGrantBadRequest;
  const auto refuse = [](std::string_view reason) {
    std::fprintf(stderr, "velnar: port grant refused: %.*s\n", static_cast<int>(reason.size()),
                 reason.data());
    return kGrantRefused;
  };
  const auto account = platform::account_of(requester);
  if (!account) return refuse("unknown user");
  // Both values start as refusals, so the checks below still have a reason if the callback never
  // runs.
  std::expected<platform::UniqueFd, std::string> file = Refusal("not opened");
  std::expected<std::string, std::string> package = Refusal("not read");
  const auto opened = platform::with_file_rights_of(*account, [&] {
    // The package is read only once the binary has passed its checks, and still under the user's
    // file rights.
    file = open_grant_target(home, binary, requester);
    if (file) package = read_kept_package(home, binary);
  });
  if (!opened) return refuse(opened.error().message());
  if (!file) return refuse(file.error());
  if (!package) return refuse(package.error());
  // The version is the binary's folder name, which open_grant_target has already required to parse
  // as a version.
  const auto program =
      distribution_program(*package, binary.parent_path().filename().string(), show);
  if (!program) return refuse(program.error());
  const GrantAnswer answer = grant_if_same(*file, *program, requester);
  if (answer.code != kGrantDone) {
    std::fprintf(stderr, "velnar: port grant: %s\n", answer.reason.c_str());
  }
  return answer.code;
}

std::optional<std::uint16_t> port_missing_grant(const fs::path& binary,
                                                std::span<const std::uint16_t> ports) {
  // A process running as root binds any port, so no grant is needed.
  if (::geteuid() == 0) return std::nullopt;
  for (const std::uint16_t port : ports) {
    // The capability is checked only once a privileged port turns up, and its answer holds for
    // every such port. The port reported is the first privileged one.
    if (!port_needs_privilege(port)) continue;
    if (platform::has_bind_capability(binary)) return std::nullopt;
    return port;
  }
  return std::nullopt;
}

Status request_bind_grant(platform::ElevationRunner& runner, const Result<fs::path>& executable,
                          const fs::path& home, const fs::path& binary, std::uint16_t port) {
  if (!executable) return fail(executable.error());
  // The helper's exit code comes back through the elevation runner. Any code other than kGrantDone
  // becomes an Elevation error that names the port.
  const std::uint32_t code = TRY(run_elevated(
      runner, *executable, {std::string(kPortGrantOption), home.string(), binary.string()}));
  if (code != kGrantDone) {
    return fail(AppError::elevation(
        fmt::format("port {} için izin verilemedi (yardımcı çıkış kodu {})", port, code)));
  }
  return ok();
}

}  // namespace velnar
