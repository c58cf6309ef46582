// Installing PHP from the distribution's packages already in the download cache: every file checked
// against its index record, the .deb files unpacked and mapped into the component's folder, the
// placed programs' libraries checked, the folder moved into place. The baseline is the same by hand
// on the same files in the same run: sha256sum and dpkg-deb -x of each. Budget: 1.5x, medians.
// The packages come from the distribution (apt-get download, no root needed); without a readable
// package index there is nothing to measure and the benchmark says so.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/support.hpp"
#include "components/installer.hpp"
#include "components/package_index.hpp"
#include "platform/elf.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/runner.hpp"

namespace {

using namespace velnar;
namespace fs = std::filesystem;

void run_or_die(const std::vector<std::string>& argv) {
  const test::RunResult result = test::run(argv);
  if (result.code != 0) bench::die(fmt::format("{}: {}", argv[0], result.output));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from_args(argc, argv, 5);
  test::TempDir dir;

  const Manifest manifest = load_manifest();
  const auto php = std::find_if(manifest.packages.begin(), manifest.packages.end(),
                                [](const Package& p) { return p.kind == PackageKind::Php; });
  if (php == manifest.packages.end() || php->format != PackageFormat::Deb) {
    fmt::print("deb install: no PHP from the distribution's packages here; nothing to measure\n");
    return 0;
  }
  Package package = *php;
  // apt-cache and apt-get through the process runner, as the program runs them.
  const CaptureRun run = [](const ToolCommand& command,
                            std::chrono::seconds limit) -> Result<std::string> {
    return TRY(run_capture(command, limit)).out;
  };
  if (Status resolved = resolve_deb_package(package, run); !resolved) {
    fmt::print("deb install: skipped, the package index cannot be read: {}\n",
               resolved.error().message());
    return 0;
  }

  // The files once, from the distribution, kept aside: each round starts from a full cache.
  const fs::path store = dir / "store";
  fs::create_directories(store);
  for (const DebFile& deb : package.deb_files) {
    if (Status got = download_deb_file(deb, store, run); !got) {
      fmt::print("deb install: skipped, {} could not be downloaded: {}\n", deb.package,
                 got.error().message());
      return 0;
    }
  }

  std::vector<bench::Millis> ours;
  std::vector<bench::Millis> by_hand;
  for (int round = 0; round < rounds; ++round) {
    const fs::path root = dir / fmt::format("round-{}", round);
    InstallContext context;
    context.paths = test::temp_paths(root);
    context.run = run;
    context.library_dirs = platform::system_library_dirs();
    const fs::path cache = download_cache_dir(context.paths);
    fs::create_directories(cache);
    for (const DebFile& deb : package.deb_files)
      fs::copy_file(deb_cache_path(store, deb), deb_cache_path(cache, deb));

    Result<bool> installed = false;
    ours.push_back(bench::time_ms([&] { installed = install_manifest_package(context, package); }));
    if (!installed || !*installed) {
      bench::die(fmt::format("the install failed: {}", installed ? std::string("already present")
                                                                 : installed.error().message()));
    }

    const fs::path unpacked = root / "by-hand";
    fs::create_directories(unpacked);
    by_hand.push_back(bench::time_ms([&] {
      for (const DebFile& deb : package.deb_files) {
        const std::string file = deb_cache_path(store, deb).string();
        run_or_die({"/usr/bin/sha256sum", file});
        run_or_die({"/usr/bin/dpkg-deb", "-x", file, unpacked.string()});
      }
    }));
    fs::remove_all(root);
  }

  fmt::print("php {} ({} packages), {} rounds\n", package.version, package.deb_files.size(),
             rounds);
  bench::Report report;
  report.ratio("php from the download cache vs sha256sum + dpkg-deb -x", bench::median(ours),
               bench::median(by_hand), 1.5);
  return report.exit_status();
}
