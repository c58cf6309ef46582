// get_overview on a home with 0, 1,000 and 10,000 project rows, each against the same home with
// none: the overview counts projects, so a long project list must not make the poll (every 5 s
// while the window shows) noticeably slower. Budget: 1.2x at 10,000 rows.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/db.hpp"
#include "app/state.hpp"
#include "bench/support/support.hpp"
#include "services/overview.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace velnar;

// Rows p<from+1> .. p<to>, in one statement.
void add_rows(AppState& state, int from, int to) {
  if (from >= to) return;
  auto db = db_lock(state);
  if (!db) bench::die("database lock");
  const auto added = (*db)->execute(
      "INSERT INTO projects (name, kind, root_path, web_root, domain) "
      "WITH RECURSIVE n(i) AS (SELECT ?1 + 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
      "SELECT 'p' || i, 'php', '/srv/p' || i, '/srv/p' || i || '/public', 'p' || i || '.test' "
      "FROM n",
      from, to);
  if (!added) bench::die(added.error().message());
}

bench::Millis overview_ms(AppState& state) {
  return bench::time_ms([&] {
    if (!get_overview(state)) bench::die("get_overview failed");
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = bench::rounds_from_args(argc, argv, 60);
  test::TempDir empty_dir;
  test::TempDir full_dir;
  auto empty = test::open_test_state(empty_dir.path());
  auto full = test::open_test_state(full_dir.path());
  for (AppState* state : {empty.get(), full.get()}) {
    test::add_stand_in_web_stack(state->paths);
    test::set_service_ports(*state, test::free_port(), test::free_port(), test::free_port());
  }

  bench::Report report;
  int rows = 0;
  for (const int target : {0, 1000, 10000}) {
    add_rows(*full, rows, target);
    rows = target;
    // Alternating calls, so that a change of the machine's load meets both alike.
    std::vector<bench::Millis> with_rows, without;
    for (int i = 0; i < calls; ++i) {
      without.push_back(overview_ms(*empty));
      with_rows.push_back(overview_ms(*full));
    }
    report.ratio(fmt::format("get_overview, {} projects vs none", target), bench::median(with_rows),
                 bench::median(without), 1.2);
  }
  return report.exit_status();
}
