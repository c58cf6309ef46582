/*
 * Tests the project process table. It covers the listing order, the key and log-path helpers, and
 * the JSON form of a ProcessInfo. It also checks that every table operation refuses or does
 * nothing once the table's lock is poisoned.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/json_text.hpp"
#include "tools/project_processes.hpp"

namespace velnar {
namespace {

// Only project and kind vary. The command, running flag, empty exit code, zero uptime and log path
// are fixed.
ProcessInfo info(std::int64_t project, std::string kind) {
  return ProcessInfo{project, std::move(kind), "php artisan", true, std::nullopt, 0, "/l"};
}

// The project id orders numerically, so 3 comes before 12. Kinds then compare by bytes, so "Queue"
// precedes "schedule".
TEST(ProcessTable, ListingOrderIsProjectThenKindBytes) {
  std::vector<ProcessInfo> list = {info(12, "vite"), info(3, "schedule"), info(12, "queue"),
                                   info(3, "Queue"), info(12, "schedule")};
  sort_processes(list);
  std::vector<std::string> order;
  for (const ProcessInfo& p : list)
    order.push_back(std::to_string(p.project_id) + ":" + p.kind);
  EXPECT_EQ(order, (std::vector<std::string>{"3:Queue", "3:schedule", "12:queue", "12:schedule",
                                             "12:vite"}));
  // The kind is used exactly as given, trailing space included.
  EXPECT_EQ(process_key(12, "queue "), "12:queue ");
  EXPECT_EQ(project_process_log("/h/logs", "shop", "queue"), "/h/logs/projects/shop/queue.log");
}

TEST(ProcessTable, JsonFormKeysInOrder) {
  ProcessInfo ended = info(7, "queue");
  ended.running = false;
  ended.exit_code = -2;
  ended.uptime_secs = 42;
  EXPECT_EQ(test::dump_json(serialize_process_info(ended)),
            R"({"projectId":7,"kind":"queue","command":"php artisan","running":false,)"
            R"("exitCode":-2,"uptimeSecs":42,"log":"/l"})");
  // A missing exit code is written as JSON null rather than left out.
  EXPECT_EQ(serialize_process_info(info(7, "vite"))["exitCode"], nullptr);
}

// With the lock poisoned, listing yields nothing and kill returns quietly. Stop and start both
// report the same internal error.
TEST(ProcessTable, PoisonedLockListsNothingAndStopsNothing) {
  Mutex<ProjectProcessTable> table;
  table.poison();
  EXPECT_TRUE(list_managed_processes(table).empty());
  const auto stopped = stop_managed_process(table, 1, "queue");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), AppError::internal("süreç listesi kilitli"));
  kill_started_processes(table);  // returns without touching anything
  const auto started = start_managed_process(table, 1, "queue", {"/bin/true", {}, {}, {}}, "/l");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), AppError::internal("süreç listesi kilitli"));
}

}  // namespace
}  // namespace velnar
