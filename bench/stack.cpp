// Start all and stop all of the real stack (copies of Debian's mariadbd, php-cgi and nginx in a
// temporary home) against starting and stopping the same servers with the same configuration
// files by hand, in Velnar's order, asking every 5 ms whether a port accepts: MariaDB, the four
// PHP workers, nginx; nginx's quit, the workers, MariaDB's admin shutdown and its exit.
// Budgets: start 1.15x, stop 1.2x.

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "app/path_text.hpp"
#include "bench/support/support.hpp"
#include "services/mariadb.hpp"
#include "services/nginx.hpp"
#include "services/operations.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace velnar;
namespace fs = std::filesystem;

// Polls `done` every 5 ms and ends the benchmark if the condition has not held after 60 s.
void until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) bench::die("a server did not come or go");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Spawns the program with the given working folder and environment, and ends the benchmark if
// spawning fails.
platform::Child start(const fs::path& program, std::vector<std::string> args, const fs::path& dir,
                      std::vector<platform::EnvVar> env = {}) {
  platform::SpawnRequest request;
  request.program = program;
  request.args = std::move(args);
  request.working_dir = dir;
  request.env = std::move(env);
  auto child = platform::spawn(request);
  if (!child) bench::die(fmt::format("{}: {}", program.string(), child.error().message()));
  return std::move(*child);
}

// The servers as someone would run them from a shell.
struct ByHand {
  // The same installed components that the Velnar side runs, set up by main.
  InstalledComponent nginx, php, mariadb;
  fs::path my_ini, php_ini, prefix;
  // These are the ports main also gives to set_service_ports, so readiness is checked on the ports
  // the shared configuration names.
  std::uint16_t http = 0, db = 0;
  PortList pool;
  // Handles kept by start_all, so that stop_all can wait for each server it started.
  platform::Child mariadbd, master;
  std::vector<platform::Child> workers;

  // MariaDB must accept before any worker starts. Every worker is spawned before any is waited
  // for, so they come up together. nginx starts only once every pool port accepts.
  void start_all() {
    mariadbd = start(mariadb.executable, {"--defaults-file=" + my_ini.string()}, mariadb.dir);
    until([&] { return test::accepts(db); });
    for (const std::uint16_t port : pool) {
      workers.push_back(start(php.executable,
                              {"-b", fmt::format("127.0.0.1:{}", port), "-c", php_ini.string()},
                              php.dir, {{"PHP_FCGI_MAX_REQUESTS", "0"}, {"PHP_INI_SCAN_DIR", ""}}));
    }
    for (const std::uint16_t port : pool)
      until([&] { return test::accepts(port); });
    // nginx runs with its prefix as the working folder and the same arguments Velnar builds.
    master = start(nginx.executable, nginx_args(prefix), prefix);
    until([&] { return test::accepts(http); });
  }

  // Stops the servers in reverse order: nginx is asked to quit and its master is reaped once the
  // HTTP port refuses connections; then every worker is killed and reaped; finally MariaDB is shut
  // down through its admin tool and its exit is awaited.
  void stop_all() {
    const auto quit = test::run([&] {
      std::vector<std::string> argv = {nginx.executable.string()};
      for (std::string& arg : nginx_args(prefix, {"-s", "quit"}))
        argv.push_back(std::move(arg));
      return argv;
    }());
    if (quit.code != 0) bench::die("nginx -s quit: " + quit.output);
    until([&] { return !test::accepts(http); });
    (void)master.wait();
    for (platform::Child& worker : workers) {
      worker.signal(SIGKILL);
      (void)worker.wait();
    }
    // start_all appends to this list, so without clearing it the next round would signal workers
    // that were already reaped.
    workers.clear();
    const auto shutdown =
        test::run({"/usr/bin/mariadb-admin", "--defaults-file=" + my_ini.string(), "shutdown"});
    if (shutdown.code != 0) bench::die("mariadb-admin shutdown: " + shutdown.output);
    (void)mariadbd.wait();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from_args(argc, argv, 7);
  if (!test::debian_servers_present())
    bench::die("Debian's nginx, php-cgi and mariadbd are needed");
  test::TempDir dir;
  auto state = test::open_test_state(dir.path());
  const Paths& paths = state->paths;
  // The by-hand side receives the same components, ports, pool and configuration paths as the
  // state, so both sides start from the same files.
  ByHand hand;
  hand.nginx = test::add_debian_nginx(paths);
  hand.php = test::add_debian_php(paths);
  hand.mariadb = test::add_debian_mariadb(paths);
  hand.http = test::free_port();
  hand.db = test::free_port();
  test::set_service_ports(*state, hand.http, test::free_port(), hand.db);
  hand.pool = test::put_pool_on_free_ports(*state, test::kPhpVersion);
  hand.my_ini = my_ini_path(paths.etc);
  hand.php_ini = php_ini_path(paths.etc, test::kPhpVersion);
  hand.prefix = nginx_prefix(paths);

  // The first start makes MariaDB's data folder and every configuration file; both sides then
  // start from the same files.
  if (!run_service_action(*state, ServiceTarget::All, ServiceAction::Start) ||
      !run_service_action(*state, ServiceTarget::All, ServiceAction::Stop)) {
    bench::die("the first start and stop of the stack failed");
  }

  // One sample per round for each side, for starting and for stopping.
  std::vector<bench::Millis> start_velnar, stop_velnar, start_hand, stop_hand;
  const auto velnar_round = [&] {
    start_velnar.push_back(bench::time_ms([&] {
      if (auto done = run_service_action(*state, ServiceTarget::All, ServiceAction::Start); !done)
        bench::die(done.error().message());
    }));
    stop_velnar.push_back(bench::time_ms([&] {
      if (auto done = run_service_action(*state, ServiceTarget::All, ServiceAction::Stop); !done)
        bench::die(done.error().message());
    }));
  };
  const auto hand_round = [&] {
    start_hand.push_back(bench::time_ms([&] { hand.start_all(); }));
    stop_hand.push_back(bench::time_ms([&] { hand.stop_all(); }));
  };
  // Round 0 runs Velnar first and round 1 runs the by-hand side first, so neither side always
  // comes after the other.
  for (int round = 0; round < rounds; ++round) {
    // Each side goes first in every other round.
    if (round % 2 == 0) {
      velnar_round();
      hand_round();
    } else {
      hand_round();
      velnar_round();
    }
  }
  // After all rounds, kill_image is called for each of the three server image names.
  for (const char* image : {"nginx", "php-cgi", "mariadbd"})
    kill_image(*state, image);

  bench::Report report;
  // Velnar's start may take 1.15 times the by-hand start, and its stop 1.2 times. Any figure over
  // its budget makes the exit status 1.
  report.ratio("start all to ready vs by hand", bench::median(start_velnar),
               bench::median(start_hand), 1.15);
  report.ratio("stop all (clean MariaDB shutdown) vs by hand", bench::median(stop_velnar),
               bench::median(stop_hand), 1.2);
  return report.exit_status();
}
