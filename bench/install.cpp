// Installing a 36 MB zip package from a loopback server (download with its digest, extraction
// into the version folder) against doing the same by hand with curl, sha256sum and unzip.
// Budget: 1.2x.

#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "bench/support/support.hpp"
#include "components/installer.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/package_fixture.hpp"

namespace {

using namespace velnar;
namespace fs = std::filesystem;

// An archive shaped like a runtime's: a top folder, binaries that do not compress and text that
// does, about 36 MB packed.
std::vector<test::ZipEntrySpec> runtime_like_entries() {
  // The fixed seed makes the archive's bytes, and so its size and digest, the same on every run.
  std::mt19937_64 random(29);
  const std::vector<std::string> words = {"function", "return", "$value",  "array", "static",
                                          "=>",       "public", "class",   "null",  "string",
                                          "if",       "else",   "foreach", "{",     "}"};
  // The first entry has no content and its name ends in a slash, so it stands for the top folder.
  std::vector<test::ZipEntrySpec> entries = {{"runtime-9.9.9/"}};
  for (int i = 0; i < 120; ++i) {
    // Random bytes do not compress, so the 120 binaries put about 120 × 240 KiB ≈ 29.5 MB into the
    // archive nearly as they are.
    std::string binary(240 * 1024, '\0');
    for (char& c : binary)
      c = static_cast<char>(random());
    entries.push_back({fmt::format("runtime-9.9.9/ext/module{}.so", i), std::move(binary)});
    std::string text;
    // Words are added until the text reaches 320 KiB, so each file ends slightly over it; about
    // one separator in eight is a newline.
    while (text.size() < 320 * 1024) {
      text += words[random() % words.size()];
      text += random() % 8 == 0 ? '\n' : ' ';
    }
    entries.push_back({fmt::format("runtime-9.9.9/lib/file{}.php", i), std::move(text)});
  }
  return entries;
}

// A nonzero exit ends the benchmark with the program's path and output, so a failed step is never
// timed as a fast one.
void run_or_die(const std::vector<std::string>& argv) {
  const test::RunResult result = test::run(argv);
  if (result.code != 0) bench::die(fmt::format("{}: {}", argv[0], result.output));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from_args(argc, argv, 7);
  test::TempDir dir;
  const test::FixtureFile zip = test::make_zip(dir / "runtime.zip", runtime_like_entries());
  fmt::print("archive: {:.1f} MB\n", static_cast<double>(zip.size) / 1e6);

  test::LoopbackHttpServer server;
  // The body is read once before any timing, so both sides download the same bytes from memory.
  server.route("/runtime.zip", {.body = test::read_file(zip.path)});

  const Paths paths = test::temp_paths(dir / "velnar");
  // Size and sha256 come from the fixture, so the installer's digest check matches the served
  // file.
  Package package;
  package.kind = PackageKind::Nginx;
  package.version = "9.9.9";
  package.format = PackageFormat::Zip;
  package.file = "runtime-9.9.9.zip";
  package.size = zip.size;
  package.sha256 = zip.sha256;
  package.urls = {server.url("/runtime.zip")};
  InstallContext context;
  context.paths = paths;
  context.progress = [](const InstallProgress&) {};
  context.log = [](const InstallLogEntry&) {};

  const fs::path by_hand = dir / "by-hand";
  std::vector<bench::Millis> velnar, baseline;
  for (int round = 0; round < rounds; ++round) {
    // Clearing the bin folder and the download cache makes every round download and extract afresh
    // instead of reusing the last round's files.
    fs::remove_all(paths.bin);
    fs::remove_all(download_cache_dir(paths));
    velnar.push_back(bench::time_ms([&] {
      const auto installed = install_manifest_package(context, package);
      // An error carries its message; a success holding false means nothing was installed.
      if (!installed || !*installed) {
        bench::die(installed ? "not installed" : installed.error().message());
      }
    }));

    // The baseline also starts each round from an empty folder.
    fs::remove_all(by_hand);
    fs::create_directories(by_hand);
    baseline.push_back(bench::time_ms([&] {
      run_or_die({"/usr/bin/curl", "-sSf", "-o", (by_hand / "runtime.zip").string(),
                  server.url("/runtime.zip")});
      // The digest is only computed here, to match the installer's hashing work.
      run_or_die({"/usr/bin/sha256sum", (by_hand / "runtime.zip").string()});
      run_or_die({"/usr/bin/unzip", "-q", (by_hand / "runtime.zip").string(), "-d",
                  (by_hand / "out").string()});
    }));
  }

  bench::Report report;
  // Each side's median is compared; a ratio above 1.2 makes the exit status a failure.
  report.ratio("install of a zip package vs curl + sha256sum + unzip", bench::median(velnar),
               bench::median(baseline), 1.2);
  return report.exit_status();
}
