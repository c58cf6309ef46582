// A configuration regeneration with nothing changed (apply_config) on a home with 200 projects,
// 50 of them on HTTPS, with the web server stopped and running. Stopped, it must stay within
// 50 ms; running, it sends nginx the reload the regeneration always ends with, and must stay
// within 1.5x a bare `nginx -s reload` with the wait for nginx's old workers to leave, asked every
// 5 ms. Neither may write a file.

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "app/text_file.hpp"
#include "bench/support/support.hpp"
#include "platform/tcp_listeners.hpp"
#include "services/nginx.hpp"
#include "services/operations.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/file_snapshot.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace velnar;
namespace fs = std::filesystem;

constexpr int kProjects = 200;
constexpr int kEveryHttps = 4;

// The entries whose inode or time differ, and those only on one side.
std::uint64_t files_written(const test::FileSnapshot& before, const test::FileSnapshot& after) {
  std::uint64_t changed = 0;
  for (const auto& [path, stamp] : after) {
    const auto found = before.find(path);
    if (found == before.end() || found->second != stamp) ++changed;
  }
  for (const auto& [path, _] : before)
    changed += after.contains(path) ? 0 : 1;
  return changed;
}

std::vector<int> children(int pid) {
  const auto text = read_text_file(fmt::format("/proc/{0}/task/{0}/children", pid));
  std::vector<int> pids;
  if (!text) return pids;
  std::size_t at = 0;
  while (at < text->size()) {
    const std::size_t end = text->find(' ', at);
    const std::string word = text->substr(at, end - at);
    if (!word.empty()) pids.push_back(std::stoi(word));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return pids;
}

// `nginx -s reload` as one would type it, then every 5 ms: are the master's old workers gone
// and new ones there?
void reload_by_hand(const InstalledComponent& nginx, const fs::path& prefix) {
  const auto pid_text = read_text_file(nginx_pid_file(prefix));
  const auto master = pid_text ? parse_pid_file(*pid_text) : std::nullopt;
  if (!master) bench::die("no nginx master");
  const std::vector<int> old = children(static_cast<int>(*master));
  std::vector<std::string> argv = {nginx.executable.string()};
  for (std::string& arg : nginx_args(prefix, {"-s", "reload"}))
    argv.push_back(std::move(arg));
  const auto sent = test::run(argv);
  if (sent.code != 0) bench::die("nginx -s reload: " + sent.output);
  for (;;) {
    const std::vector<int> now = children(static_cast<int>(*master));
    const bool replaced = !now.empty() && std::none_of(old.begin(), old.end(), [&](int pid) {
      return std::find(now.begin(), now.end(), pid) != now.end();
    });
    if (replaced) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads every regular file below `root`, as a comparison of the configuration with what is on
// disk must at the least.
void read_every_file(const fs::path& root) {
  std::size_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto text = read_text_file(entry.path());
    if (text) bytes += text->size();
  }
  if (bytes == 0) bench::die("no configuration to read back");
}

void apply_or_die(AppState& state) {
  if (auto applied = apply_config(state); !applied) bench::die(applied.error().message());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from_args(argc, argv, 15);
  if (!test::debian_servers_present()) bench::die("Debian's nginx and php-cgi are needed");
  test::TempDir dir;
  auto state = test::open_test_state(dir.path());
  const Paths& paths = state->paths;
  const InstalledComponent nginx = test::add_debian_nginx(paths);
  test::add_debian_php(paths);
  test::set_service_ports(*state, test::free_port(), test::free_port(), test::free_port());
  test::put_pool_on_free_ports(*state, test::kPhpVersion);
  for (int i = 0; i < kProjects; ++i) {
    const std::string name = fmt::format("site{}", i);
    test::add_project(*state, name, dir / "sites" / name / "public", i % kEveryHttps == 0);
  }
  // The first regeneration writes every file and issues the 50 certificates.
  apply_or_die(*state);

  bench::Report report;
  const test::FileSnapshot before_stopped = test::snapshot_files(paths.home);
  const std::uint64_t looks_before = platform::listener_looks();
  std::vector<bench::Millis> stopped;
  for (int round = 0; round < rounds; ++round)
    stopped.push_back(bench::time_ms([&] { apply_or_die(*state); }));
  report.ratio("regeneration, nothing changed, stopped, vs a fixed 50 ms", bench::median(stopped),
               50.0, 1.0);
  // The budget is a fixed time; for scale, the least a regeneration that writes nothing must do,
  // measured in the same run: read back every file of the configuration once.
  std::vector<bench::Millis> read_back;
  for (int round = 0; round < rounds; ++round)
    read_back.push_back(bench::time_ms([&] { read_every_file(paths.etc); }));
  fmt::print("  for scale: reading back the configuration's files {:.1f} ms, ratio {:.2f}\n",
             bench::median(read_back), bench::median(stopped) / bench::median(read_back));
  report.count("  files written", files_written(before_stopped, test::snapshot_files(paths.home)),
               0);
  report.count("  looks at the listeners per regeneration",
               (platform::listener_looks() - looks_before) / static_cast<std::uint64_t>(rounds), 1);

  if (!run_service_action(*state, ServiceTarget::Nginx, ServiceAction::Start)) {
    bench::die("nginx did not start");
  }
  const fs::path prefix = nginx_prefix(paths);
  // What nginx itself writes while it runs (its pid file, logs and buffers) is no regeneration's.
  const auto configuration = [&] {
    test::FileSnapshot files = test::snapshot_files(paths.etc);
    std::erase_if(files, [&](const auto& entry) {
      return entry.first.starts_with((prefix / "logs").string()) ||
             entry.first.starts_with((prefix / "temp").string());
    });
    return files;
  };
  const test::FileSnapshot before_running = configuration();
  std::vector<bench::Millis> running, by_hand;
  for (int round = 0; round < rounds; ++round) {
    running.push_back(bench::time_ms([&] { apply_or_die(*state); }));
    by_hand.push_back(bench::time_ms([&] { reload_by_hand(nginx, prefix); }));
  }
  report.ratio("regeneration, nothing changed, running, vs nginx -s reload and its wait",
               bench::median(running), bench::median(by_hand), 1.5);
  report.count("  files written", files_written(before_running, configuration()), 0);
  (void)run_service_action(*state, ServiceTarget::Nginx, ServiceAction::Stop);
  return report.exit_status();
}
