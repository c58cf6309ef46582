#pragma once
// One long-running project process started by the user (queue worker, scheduler, front-end dev
// server), as the application state's project process table holds it. The table's key is the
// project id in decimal, a colon and the process kind (for example "12:queue"); it holds at most
// one entry per key and lives in memory only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace velnar {

struct ManagedProcess {
  // The started process. Dropping the entry does not end it (it is reaped in the background once
  // it ends); a status query keeps its exit status.
  platform::Child child;
  std::int64_t project_id = 0;
  std::string kind;           // "queue", "schedule", "vite", ... as received
  std::string command;        // the display text of the command line, fixed at the start
  std::filesystem::path log;  // the file that receives the process's output
  std::chrono::steady_clock::time_point started;  // taken right after the process was created
};

}  // namespace velnar
