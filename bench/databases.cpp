// Dumps and imports of a database large enough that the bare dump takes about a second or more:
// export_database and import_database against mariadb-dump and mariadb run by hand with the same
// arguments, on a MariaDB server copied into a temporary home. The best of a few rounds counts.
// Budget: 1.25 times the bare program for an import, 1.5 for an export. An export ends by
// recording its dump in the application database, and that commit returns only once it is on the
// disk, which on ext4 (ordered data) first needs the dump's own hundreds of megabytes written
// there; the bare program leaves its file in memory for the system to write later. That wait is
// what a record that survives a power cut costs, not an overhead to win back.

#include "tools/databases.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "app/paths.hpp"
#include "app/schema.hpp"
#include "app/service_rows.hpp"
#include "app/state.hpp"
#include "components/runtimes.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "services/mariadb.hpp"
#include "tools/mariadb_access.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velnar;

constexpr int kRows = 600000;
constexpr int kExportRounds = 5;
// An import takes several seconds: fewer rounds.
constexpr int kImportRounds = 2;
constexpr double kImportBudget = 1.25;
constexpr double kExportBudget = 1.5;

template <class T>
T must(Result<T> result, std::string_view what) {
  if (!result) throw std::runtime_error(fmt::format("{}: {}", what, result.error().message()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

void copy_into(const fs::path& program, const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(program, folder / program.filename(), fs::copy_options::overwrite_existing);
}

// A program run by hand: the arguments, standard input from a file when given, output dropped.
void run_by_hand(const fs::path& program, std::vector<std::string> args, const fs::path& cwd,
                 const fs::path& input = {}) {
  platform::SpawnRequest request;
  request.program = program;
  request.args = std::move(args);
  request.working_dir = cwd;
  platform::UniqueFd in;
  if (!input.empty()) {
    in = platform::open_read(input).value();
    request.in = platform::Redirect::descriptor(in);
  }
  auto child = platform::spawn(request);
  if (!child) throw std::runtime_error("cannot start " + program.string());
  const auto status = child->wait();
  if (!status || !status->success()) throw std::runtime_error(program.string() + " failed");
}

Clock::duration timed(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return Clock::now() - start;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

bool report(std::string_view what, Clock::duration ours, Clock::duration bare, double budget) {
  const double ratio = ms(ours) / ms(bare);
  const bool within = ratio <= budget;
  std::fputs(fmt::format("databases: {} {:.0f} ms, by hand {:.0f} ms, ratio {:.2f} (budget {:.2f}) "
                         "{}\n",
                         what, ms(ours), ms(bare), ratio, budget, within ? "ok" : "OVER BUDGET")
                 .c_str(),
             stdout);
  return within;
}

int run(const fs::path& root) {
  const fs::path home = root / "home";
  Paths paths = resolve_paths_from([&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "VELNAR_HOME") return home.string();
    if (std::string_view(name) == "VELNAR_DATA") return (root / "appdata").string();
    return process_env(name);
  });
  const fs::path bin = paths.bin / "mariadb" / "10.11" / "bin";
  copy_into("/usr/sbin/mariadbd", bin);
  copy_into("/usr/bin/mariadb", bin);
  copy_into("/usr/bin/mariadb-dump", bin);
  auto state = build_app_state(paths, must(open_database(paths), "database"));
  {
    auto db = must(db_lock(*state), "lock");
    must(update_service_port(*db, "mariadb", free_port()), "port");
  }
  const auto installed = list_installed_components(paths.bin);
  must(start_mariadb(*state, installed), "start");

  int status = 0;
  try {
    must(create_database_sql(*state, "bench"), "create");
    must(run_sql(*state,
                 fmt::format("CREATE TABLE bench.rows (id INT PRIMARY KEY, name VARCHAR(100), "
                             "note TEXT) ENGINE=InnoDB; SET SESSION max_recursive_iterations = {0};"
                             "INSERT INTO bench.rows WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL "
                             "SELECT n + 1 FROM s WHERE n < {0}) SELECT n, CONCAT('satır ', n), "
                             "REPEAT('ğüşiöç', 30) FROM s",
                             kRows)),
         "rows");
    const MariadbContext context = must(mariadb_context(*state), "context");
    const fs::path dump_program = must(find_client_exe(context.bin_dir, kDumpProgram), "dump");
    const fs::path client = must(find_client_exe(context.bin_dir, kSqlClient), "client");

    Clock::duration best_export = Clock::duration::max(), bare_export = best_export;
    Clock::duration best_import = best_export, bare_import = best_export;
    fs::path dump;
    const fs::path by_hand = root / "by-hand.sql";
    const auto bare_dump = [&] {
      fs::remove(by_hand);
      bare_export =
          std::min(bare_export, timed([&] {
                     run_by_hand(dump_program,
                                 {context.defaults_arg, "--single-transaction", "--routines",
                                  "--triggers", "--events", "--default-character-set=utf8mb4",
                                  "--result-file=" + by_hand.string(), "bench"},
                                 context.bin_dir);
                   }));
    };
    const auto our_dump = [&] {
      if (!dump.empty()) fs::remove(dump);
      best_export = std::min(best_export, timed([&] {
                               dump = must(export_database_blocking(*state, "bench"), "export");
                             }));
    };
    // Each side writes a new file; they take turns at going first, so neither always meets the
    // other's writes still on their way to the disk.
    for (int round = 0; round < kExportRounds; ++round) {
      if (round % 2 == 0) {
        bare_dump();
        our_dump();
      } else {
        our_dump();
        bare_dump();
      }
    }
    for (int round = 0; round < kImportRounds; ++round) {
      const std::string bare_name = fmt::format("bare_{}", round);
      must(create_database_sql(*state, bare_name), "create");
      bare_import = std::min(bare_import, timed([&] {
                               run_by_hand(client,
                                           {context.defaults_arg, "--sandbox",
                                            "--default-character-set=utf8mb4", bare_name},
                                           context.bin_dir, dump);
                             }));
      const std::string name = fmt::format("ours_{}", round);
      best_import = std::min(
          best_import,
          timed([&] { must(import_database_blocking(*state, name, dump.string()), "import"); }));
      must(drop_database_sql(*state, bare_name), "drop");
      must(drop_database_sql(*state, name), "drop");
    }
    std::fputs(fmt::format("databases: {} rows, a dump of {:.1f} MB\n", kRows,
                           static_cast<double>(fs::file_size(dump)) / 1e6)
                   .c_str(),
               stdout);
    if (!report("export_database", best_export, bare_export, kExportBudget)) status = 1;
    if (!report("import_database", best_import, bare_import, kImportBudget)) status = 1;
  } catch (...) {
    (void)stop_mariadb(*state, installed);
    throw;
  }
  (void)stop_mariadb(*state, installed);
  return status;
}

}  // namespace

int main() {
  if (!fs::exists("/usr/sbin/mariadbd") || !fs::exists("/usr/bin/mariadb-dump")) {
    std::fputs("databases: Debian's MariaDB server and client are not installed\n", stderr);
    return 2;
  }
  char pattern[] = "/tmp/velnar-bench-db-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const fs::path root = pattern;
  int status = 2;
  try {
    status = run(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "databases: %s\n", e.what());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
