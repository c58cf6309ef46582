// The doctor's log scan over many projects: 200 WordPress projects against 10, every project with
// the same 256 KiB debug.log (scanned as the framework's log and as PHP's), measured in the same
// run. The scan is linear in the number of logs, so the time per project at 200 should stay within
// 1.5 times the time per project at 10. Medians of 5.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench/support/support.hpp"
#include "doctor/log_rules.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velnar::bench::Millis;

constexpr int kRounds = 5;
constexpr double kBudget = 1.5;

// About 256 KiB of PHP log lines, one in twenty a memory error, one in fifty a database error.
std::string log_text() {
  std::string text;
  for (int i = 0; text.size() < 262144; ++i) {
    if (i % 20 == 0) {
      text += fmt::format("[14-Dec-2026 00:{:02}:00 UTC] PHP Fatal error:  Allowed memory size of "
                          "134217728 bytes exhausted (tried to allocate {} bytes)\n",
                          i % 60, i);
    } else if (i % 50 == 1) {
      text += "Error establishing a database connection\n";
    } else {
      text += fmt::format("[14-Dec-2026 00:00:{:02} UTC] PHP Notice:  Undefined index: key{} in "
                          "/srv/site/wp-content/plugins/p/p.php on line {}\n",
                          i % 60, i, i);
    }
  }
  return text;
}

std::vector<velnar::Project> make_projects(const fs::path& root, int count, const std::string& text) {
  std::vector<velnar::Project> projects;
  for (int i = 0; i < count; ++i) {
    velnar::Project project;
    project.name = fmt::format("site{:03}", i);
    project.kind = velnar::ProjectKind::Wordpress;
    project.root_path = root / project.name;
    project.domain = project.name + ".test";
    velnar::test::write_file(project.root_path / "wp-content" / "debug.log", text);
    projects.push_back(std::move(project));
  }
  return projects;
}

Millis per_project(const fs::path& logs, const std::vector<velnar::Project>& projects) {
  std::vector<Millis> samples;
  for (int round = 0; round < kRounds; ++round) {
    std::size_t found = 0;
    samples.push_back(velnar::bench::time_ms([&] {
      const auto findings = velnar::scan_logs(logs, projects);
      if (!findings) velnar::bench::die("the rule set does not parse");
      found = findings->size();
    }));
    if (found != 2 * projects.size()) velnar::bench::die("unexpected findings");
  }
  return velnar::bench::median(samples) / static_cast<double>(projects.size());
}

}  // namespace

int main() {
  velnar::test::TempDir dir;
  const std::string text = log_text();
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  const auto small = make_projects(dir / "small", 10, text);
  const auto large = make_projects(dir / "large", 200, text);
  velnar::bench::Report report;
  const Millis at_10 = per_project(logs, small);
  const Millis at_200 = per_project(logs, large);
  report.ratio("log scan per project, 200 projects against 10", at_200, at_10, kBudget);
  return report.exit_status();
}
