#include "desktop/update_install.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>
#include <system_error>
#include <thread>

#include "app/text.hpp"
#include "components/extract.hpp"
#include "desktop/tray.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace velnar {

namespace fs = std::filesystem;
using platform::AppHandle;

namespace {

constexpr std::string_view kProgramName = "velnar";
constexpr std::uint64_t kMaxUnpacked = std::uint64_t{1} << 30;

AppError install_error(std::string_view text) {
  return AppError::download(fmt::format("install: {}", text));
}

AppError install_error(std::string_view what, const std::error_code& ec) {
  return install_error(fmt::format("{}: {}", what, ec.message()));
}

// Points `link` at `target` in one step: a new link beside it renamed over it.
Status switch_link(const fs::path& link, const fs::path& target) {
  const fs::path fresh = link.parent_path() / fmt::format(".{}-{}", link.filename().string(),
                                                          random_hex(8));
  std::error_code ec;
  fs::create_symlink(target, fresh, ec);
  if (ec) return fail(install_error(fmt::format("cannot link {}", fresh.string()), ec));
  fs::rename(fresh, link, ec);
  if (ec) {
    fs::remove(fresh, ec);
    return fail(install_error(fmt::format("cannot switch {}", link.string()), ec));
  }
  return ok();
}

// What an attempt that was killed midway left: its package file and half-made `current` link in
// the root, and the staging folder of a version being unpacked (versions/.<version>.partial). Only
// this program installs here, one attempt at a time, so none of them is in use.
void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if ((name.starts_with(".velnar-update-") && name.ends_with(".zip")) ||
        name.starts_with(".current-")) {
      fs::remove(entry.path(), ec);
    }
  }
  for (const auto& entry : fs::directory_iterator(root / "versions", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.') && name.ends_with(".partial")) fs::remove_all(entry.path(), ec);
  }
}

// The verified bytes to a private file in the root, then unpacked into versions/<version>.
Status unpack(const fs::path& root, const UpdateRecord& record, std::string_view package) {
  const fs::path archive = root / fmt::format(".velnar-update-{}.zip", random_hex(8));
  {
    platform::WriteOptions options;
    options.mode = 0600;
    options.exclusive = true;
    options.follow_links = false;
    auto file = platform::open_write(archive, options);
    if (!file) return fail(install_error(archive.string(), file.error()));
    if (auto written = platform::write_all(*file, package); !written) {
      std::error_code ignored;
      fs::remove(archive, ignored);
      return fail(install_error(archive.string(), written.error()));
    }
  }
  const fs::path target = root / "versions" / record.version;
  std::error_code ec;
  // A folder of this version left by an earlier attempt is replaced.
  if (fs::is_directory(fs::symlink_status(target, ec))) {
    fs::remove_all(target, ec);
  } else {
    ec.clear();
  }
  Status extracted = ec ? fail(install_error(target.string(), ec))
                        : extract_zip(archive, target, kMaxUnpacked);
  fs::remove(archive, ec);
  if (!extracted) {
    const AppError& e = extracted.error();
    return fail(e.get<err::Download>() ? e : install_error(e.message()));
  }
  // Only a regular executable file is started: never a link out of the new folder.
  const fs::path program = target / "bin" / kProgramName;
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail(install_error(fmt::format("the package has no program bin/{}", kProgramName)));
  }
  return ok();
}

}  // namespace

Result<fs::path> installation_root(const fs::path& program) {
  const fs::path bin = program.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path versions = version.parent_path();
  const fs::path root = versions.parent_path();
  std::error_code ec;
  if (bin.filename() != "bin" || versions.filename() != "versions" || root.empty() ||
      !fs::is_symlink(root / "current", ec)) {
    return fail(install_error(fmt::format(
        "{} is not an installed program (<root>/versions/<version>/bin/{} with <root>/current)",
        program.string(), kProgramName)));
  }
  return root;
}

Status install_package(const AppHandle& app, const UpdaterSource& source,
                       const UpdateRecord& record, std::string_view package) {
  std::error_code ec;
  const fs::path program =
      fs::weakly_canonical(source.program.value_or(fs::read_symlink("/proc/self/exe", ec)), ec);
  if (ec) return fail(install_error("the running program", ec));
  auto root = installation_root(program);
  if (!root) return fail(std::move(root.error()));
  const fs::path current = *root / "current";
  const fs::path previous = fs::read_symlink(current, ec);
  if (ec) return fail(install_error(current.string(), ec));

  remove_leftovers(*root);
  const fs::path unpacked = *root / "versions" / record.version;
  auto drop_unpacked = [&] {
    std::error_code ignored;
    fs::remove_all(unpacked, ignored);
  };
  if (Status placed = unpack(*root, record, package); !placed) {
    drop_unpacked();
    return placed;
  }

  // From here on the user's project processes are gone; any failure puts the rest back.
  stop_started_processes(app);
  if (Status switched = switch_link(current, fs::path("versions") / record.version); !switched) {
    drop_unpacked();
    return switched;
  }
  std::optional<platform::Child> started;
  auto put_back = [&](AppError error) -> Status {
    if (started) platform::kill_process_tree(*started);
    (void)switch_link(current, previous);
    (void)app.claim_instance_again();
    drop_unpacked();
    return fail(std::move(error));
  };
  if (auto handed = app.hand_over_instance(); !handed) {
    (void)switch_link(current, previous);
    drop_unpacked();
    return fail(install_error(fmt::format("single instance: {}", handed.error().message)));
  }
  platform::SpawnRequest request;
  request.program = current / "bin" / kProgramName;
  auto child = platform::spawn(request);
  if (!child) return put_back(install_error((current / "bin" / kProgramName).string(), child.error()));
  started = std::move(*child);

  // Started means: holding the single instance. A program that ends first has failed.
  const auto deadline = std::chrono::steady_clock::now() + kNewProgramStart;
  for (;;) {
    if (app.wait_instance_held_by(started->pid(), std::chrono::milliseconds(100))) break;
    if (auto status = started->try_wait(); status && *status) {
      return put_back(install_error(fmt::format("the new program ended at once (status {})",
                                                (*status)->shell_code())));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return put_back(install_error(fmt::format(
          "the new program did not start within {} s", kNewProgramStart.count())));
    }
  }
  started->release();
  // Only now: a failed start must leave a program the user can still reach and quit.
  (void)app.remove_tray_icon(kTrayIconId);
  app.exit(0);
  return ok();
}

}  // namespace velnar
