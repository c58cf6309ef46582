// list_projects over 1,000 registered projects against the same over 10, measured in the same
// run on one database in a temporary home (each with a folder, a stand-in PHP installed). A view
// costs the same for every project, so the ratio should stay near 100; budget: 150. Medians of 5.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/paths.hpp"
#include "app/schema.hpp"
#include "app/state.hpp"
#include "projects/project_views.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each measurement is the median of five timed rounds: after sorting, the third sample.
constexpr int kRounds = 5;
// The large home has 100 times the projects of the small one, so a cost linear in the project
// count puts the ratio near 100.
constexpr double kBudget = 150.0;

// A home and data folder below `root`, its database opened and migrated, `count` projects in it.
std::unique_ptr<velnar::AppState> home_with_projects(const fs::path& root, int count) {
  // The lookup answers only the two home variables and reports every other variable as unset, so
  // the small and large homes below their own roots stay apart.
  velnar::Paths paths =
      velnar::resolve_paths_from([&](const char* name) -> std::optional<std::string> {
        const std::string_view var(name);
        if (var == "VELNAR_HOME") return (root / "home").string();
        if (var == "VELNAR_DATA") return (root / "appdata").string();
        return std::nullopt;
      });
  // An empty php-cgi file with owner permissions stands under bin/php/8.3.14, the version that
  // every even-numbered project names below.
  const fs::path php = paths.bin / "php" / "8.3.14";
  fs::create_directories(php);
  {
    std::FILE* f = std::fopen((php / "php-cgi").c_str(), "w");
    if (f) std::fclose(f);
  }
  fs::permissions(php / "php-cgi", fs::perms::owner_all);
  auto db = velnar::open_database(paths);
  if (!db) throw std::runtime_error(db.error().diagnostic());
  auto state = velnar::build_app_state(std::move(paths), std::move(*db));
  // The lock is held across every insert and released when the function returns.
  auto guard = velnar::db_lock(*state);
  if (!guard) throw std::runtime_error("lock");
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / "sites" / fmt::format("site{}", i);
    fs::create_directories(folder);
    // Each project's web root is its own folder (?2 used twice). For example, i = 6 gives site6
    // with PHP 8.3.14 and HTTPS on, while i = 1 gives no PHP version and HTTPS off.
    const auto inserted = (*guard)->execute(
        "INSERT INTO projects (name, kind, root_path, web_root, domain, php_version, "
        "https_enabled) "
        "VALUES (?1, 'php', ?2, ?2, ?3, ?4, ?5)",
        fmt::format("site{}", i), folder.string(), fmt::format("site{}.test", i),
        i % 2 == 0 ? std::optional<std::string>("8.3.14") : std::nullopt, i % 3 == 0);
    if (!inserted) throw std::runtime_error(inserted.error().diagnostic());
  }
  return state;
}

// Each round times `repeat` calls and records the average per call in microseconds. A failing
// list_projects throws through value(). The summed list sizes go into `sink` and are printed as a
// checksum.
double median_us(int repeat, velnar::AppState& state, std::size_t& sink) {
  std::vector<double> samples;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < repeat; ++i)
      sink += velnar::list_projects(state).value().size();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                      repeat);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "velnar-bench-projects-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place; if it fails, the program exits with 2.
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path root = pattern;
  std::size_t sink = 0;
  bool ok = false;
  {
    // Both states live inside this block, so they are destroyed before remove_all deletes their
    // folders.
    auto small = home_with_projects(root / "small", 10);
    auto large = home_with_projects(root / "large", 1'000);
    // The small home runs 20 calls per round because each call is short; the large home runs one.
    // Example: 5,000 us against 40 us gives a ratio of 125, within 150.
    const double small_us = median_us(20, *small, sink);
    const double large_us = median_us(1, *large, sink);
    const double ratio = large_us / small_us;
    ok = ratio <= kBudget;
    fmt::print(
        "list_projects: 1,000 projects {:.0f} us, 10 projects {:.1f} us, ratio {:.1f}, budget <= "
        "{:.0f}{}\n(checksum {})\n",
        large_us, small_us, ratio, kBudget, ok ? "" : "  OVER", sink);
  }
  fs::remove_all(root);
  // The exit status is 0 when within budget and 1 when over.
  return ok ? 0 : 1;
}
