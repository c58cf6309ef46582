// The desktop program at rest: its core process's resident memory and CPU while it sits idle with
// its window open, and how long its window takes to show its first settled picture, each against
// a bare 1280×820 GTK window holding an empty WebKit view, measured in the same run under the
// same virtual display and D-Bus session. Median of three runs of each.
//
//   memory      the core's VmRSS 70 s after the start ≤ 1.3 × the bare window's, growing ≤ 2 %
//               from second 10 to second 60;
//   idle CPU    the core's CPU time from second 10 to second 70 ≤ the bare window's + 2 × the CPU
//               of the background passes due in 60 s (12 tray refreshes, 20 watchdog passes),
//               which this program times itself on the same home;
//   first paint from the window's MapNotify to the first frame (polled every 10 ms) equal to the
//               frame 3 s later ≤ 2 × the bare window's.
//
//   velnar-bench-desktop              starts its own Xvfb and D-Bus session and measures
//   velnar-bench-desktop --rounds N   N runs of each instead of three
//   velnar-bench-desktop --baseline   the bare window (the benchmark starts it)

#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/paths.hpp"
#include "app/schema.hpp"
#include "app/state.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_refresh.hpp"
#include "platform/app_handle.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "services/watchdog.hpp"
#include "tests/desktop/session_folders.hpp"
#include "tests/desktop/x_display.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::XDisplay;

constexpr const char* kSessionVariable = "VELNAR_BENCH_SESSION";
constexpr const char* kBaselineArg = "--baseline";
int g_rounds = 3;  // --rounds N
constexpr auto kEarly = 10s;      // memory growth and idle CPU are counted from here
constexpr auto kGrowthEnd = 60s;  // memory growth is counted to here
constexpr auto kIdleEnd = 70s;    // idle CPU is counted to here; memory is read here
constexpr auto kSettle = 3s;
constexpr auto kFramePoll = 10ms;
constexpr int kRefreshPasses = 12;
constexpr int kWatchdogPasses = 20;

constexpr double kMemoryBudget = 1.3;
constexpr double kGrowthBudget = 0.02;
constexpr double kPaintBudget = 2.0;

// ---------------------------------------------------------------------------------------------
// The bare window

int run_baseline(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), webkit_web_view_new());
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// A process seen from outside

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path proc_file(int pid, const char* name) {
  return fs::path("/proc") / std::to_string(pid) / name;
}

// The run time of each of the process's threads, in nanoseconds, by thread id: the scheduler's
// own count, exact where the process's utime and stime come in 10 ms ticks (as much as the whole
// budget of an idle window).
std::map<int, std::uint64_t> thread_run_times(int pid) {
  std::map<int, std::uint64_t> times;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc_file(pid, "task"), ec)) {
    std::istringstream stat(read_text(task.path() / "schedstat"));
    std::uint64_t ns = 0;
    if (stat >> ns) times[std::atoi(task.path().filename().c_str())] = ns;
  }
  return times;
}

// The CPU seconds the process's threads used from `before` to now. A thread that ended in between
// takes its time with it; the program's threads live as long as it does.
double cpu_seconds_since(int pid, const std::map<int, std::uint64_t>& before) {
  std::uint64_t total = 0;
  for (const auto& [tid, ns] : thread_run_times(pid)) {
    const auto earlier = before.find(tid);
    total += ns - (earlier == before.end() ? 0 : std::min(ns, earlier->second));
  }
  return static_cast<double>(total) / 1e9;
}

// VmRSS in MiB.
double resident_mib(int pid) {
  std::istringstream status(read_text(proc_file(pid, "status")));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double own_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---------------------------------------------------------------------------------------------
// One run of a program with a window

struct Sample {
  double first_paint_ms = 0;
  double rss_early = 0;   // MiB at kEarly
  double rss_growth = 0;  // MiB at kGrowthEnd
  double rss = 0;         // MiB at kIdleEnd
  double idle_cpu = 0;    // seconds from kEarly to kIdleEnd
};

// A fresh folder for one run: the home, the data folder and the user's session folders.
struct RunFolder {
  fs::path root;
  RunFolder() {
    std::string pattern = (fs::temp_directory_path() / "velnar-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    test::make_session_folders(root);
  }
  ~RunFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  Paths paths() const { return test::session_paths(root); }
  // The session's folders, and the same rendering for both programs: no GPU under the virtual
  // display, no accessibility bus.
  std::vector<platform::EnvVar> environment() const {
    std::vector<platform::EnvVar> env;
    for (auto& [name, value] : test::session_environment(root))
      env.push_back({name, value});
    for (const char* name :
         {"NO_AT_BRIDGE", "WEBKIT_DISABLE_COMPOSITING_MODE", "LIBGL_ALWAYS_SOFTWARE"}) {
      env.push_back({name, "1"});
    }
    return env;
  }
};

// Starts `program` with `args` in `folder`'s session and follows it for kIdleEnd (or only until it
// maps its window); none when it ended early or never mapped a window.
std::optional<Sample> measure(XDisplay& display, const fs::path& program,
                              const std::vector<std::string>& args, const RunFolder& folder,
                              bool until_mapped = false) {
  display.watch_maps();
  while (display.next_map(0ms)) {
  }
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.env = folder.environment();
  request.out = platform::Redirect::append_to(folder.root / "output.log");
  request.err = platform::Redirect::same_as_out();
  auto spawned = platform::spawn(request);
  if (!spawned) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(),
                 spawned.error().message().c_str());
    return std::nullopt;
  }
  platform::Child child = std::move(*spawned);
  const int pid = child.pid();
  const auto started = Clock::now();
  auto stop = [&] {
    child.kill_group(SIGKILL);
    (void)child.wait();
  };
  auto alive = [&] {
    auto status = child.try_wait();
    return status && !status->has_value();
  };

  Sample sample;
  std::optional<XDisplay::Mapped> mapped;
  while (!mapped && alive() && Clock::now() - started < 60s) {
    auto next = display.next_map(100ms);
    if (next && display.owner_pid(next->window) == pid) mapped = next;
  }
  if (!mapped) {
    std::fprintf(stderr, "%s mapped no window; its output:\n%s\n", program.c_str(),
                 read_text(folder.root / "output.log").c_str());
    stop();
    return std::nullopt;
  }
  if (until_mapped) {
    stop();
    return sample;
  }
  // Frames from the mapping on; the picture 3 s later is the settled one.
  std::vector<std::pair<Clock::time_point, std::optional<std::uint64_t>>> frames;
  for (auto next = mapped->at; Clock::now() - mapped->at <= kSettle; next += kFramePoll) {
    frames.emplace_back(Clock::now(), display.frame_digest(mapped->window));
    std::this_thread::sleep_until(next + kFramePoll);
  }
  const auto settled = frames.back().second;
  const auto first = std::find_if(frames.begin(), frames.end(),
                                  [&](const auto& frame) { return frame.second == settled; });
  sample.first_paint_ms =
      std::chrono::duration<double, std::milli>(first->first - mapped->at).count();

  auto wait_for = [&](Clock::duration at) {
    std::this_thread::sleep_until(started + at);
    return alive();
  };
  if (!wait_for(kEarly)) return stop(), std::nullopt;
  sample.rss_early = resident_mib(pid);
  const auto cpu_early = thread_run_times(pid);
  if (!wait_for(kGrowthEnd)) return stop(), std::nullopt;
  sample.rss_growth = resident_mib(pid);
  if (!wait_for(kIdleEnd)) return stop(), std::nullopt;
  sample.rss = resident_mib(pid);
  sample.idle_cpu = cpu_seconds_since(pid, cpu_early);
  stop();
  return sample;
}

// ---------------------------------------------------------------------------------------------
// The background passes, timed here on the same home

// A shell that shows nothing: the passes run their menu changes at once on the calling thread.
class QuietShell final : public platform::Shell {
 protected:
  std::vector<std::string> window_labels() const override { return {}; }
  platform::ShellStatus show_window(const std::string&) override { return {}; }
  platform::ShellStatus hide_window(const std::string&) override { return {}; }
  platform::ShellStatus unminimize_window(const std::string&) override { return {}; }
  platform::ShellStatus focus_window(const std::string&) override { return {}; }
  platform::ShellStatus emit_event(const std::optional<std::string>&, std::string_view,
                                   const nlohmann::ordered_json&) override {
    return {};
  }
  platform::ShellStatus open_path(const fs::path&) override { return {}; }
  platform::ShellStatus open_url(const std::string&) override { return {}; }
  std::optional<fs::path> pick_folder() override { return std::nullopt; }
  std::optional<fs::path> pick_file(const std::vector<platform::FileFilter>&) override {
    return std::nullopt;
  }
  platform::ShellResult<bool> autostart_enabled() override { return false; }
  platform::ShellStatus set_autostart(bool) override { return {}; }
  bool tray_host_present() const override { return true; }
  void exit(int) override {}
  bool on_main_thread() const override { return true; }
  platform::ShellStatus run_on_main_and_wait(std::function<void()> job) override {
    job();
    return {};
  }
  bool event_loop_ended() const override { return false; }
  platform::ShellStatus tray_icon_added(const platform::TrayIcon&) override { return {}; }
  void tray_icon_removed(const platform::TrayIcon&) override {}
  platform::ShellStatus tray_icon_changed(const platform::TrayIcon&) override { return {}; }
  platform::ShellStatus menu_item_changed(const platform::MenuItem&) override { return {}; }
};

// The CPU seconds of 12 tray refreshes and 20 watchdog passes on the home the program used.
std::optional<double> passes_cpu(const RunFolder& folder) {
  const Paths paths = folder.paths();
  auto db = open_database(paths);
  if (!db) {
    std::fprintf(stderr, "passes: %s\n", db.error().message().c_str());
    return std::nullopt;
  }
  const platform::AppHandle app(std::make_shared<QuietShell>());
  (void)app.manage(std::shared_ptr<AppState>(build_app_state(paths, std::move(*db))));
  AppState& state = app.state<AppState>();
  if (!build_tray(app, state)) return std::nullopt;
  // The first pass builds what later passes only compare with.
  refresh_tray_state(app);
  WatchdogMemory memory;
  std::vector<double> rounds;
  for (int round = 0; round < g_rounds; ++round) {
    const double before = own_cpu_seconds();
    for (int i = 0; i < kRefreshPasses; ++i)
      refresh_tray_state(app);
    for (int i = 0; i < kWatchdogPasses; ++i)
      (void)watchdog_pass(state, memory);
    rounds.push_back(own_cpu_seconds() - before);
  }
  return median(rounds);
}

// ---------------------------------------------------------------------------------------------

bool report(const char* what, double value, double budget_value, const char* unit) {
  const double ratio = budget_value > 0 ? value / budget_value : 0;
  const bool within = value <= budget_value;
  std::printf("desktop: %-40s %10.3f %-4s budget %10.3f %-4s ratio %.2f %s\n", what, value, unit,
              budget_value, unit, ratio, within ? "ok" : "OVER BUDGET");
  return within;
}

int run_benchmark(const fs::path& self) {
  // The program of the same tree: the executables' folder, not this program's.
  const fs::path velnar = VELNAR_PROGRAM;
  if (!fs::exists(velnar)) {
    std::fprintf(stderr, "%s is not built\n", velnar.c_str());
    return 1;
  }
  XDisplay display;
  // The first GTK program on a display probes its GL visuals (loading the GL driver, tens of MiB)
  // and leaves the answer on the root window for the programs after it; this connection keeps the
  // server, and the answer, alive. One throwaway start gives every measured run the same footing.
  {
    RunFolder folder;
    if (!measure(display, self, {kBaselineArg}, folder, true)) return 1;
  }
  std::vector<Sample> baseline;
  std::vector<Sample> program;
  std::optional<double> passes;
  for (int round = 0; round < g_rounds; ++round) {
    RunFolder bare_folder;
    auto bare = measure(display, self, {kBaselineArg}, bare_folder);
    RunFolder program_folder;
    auto ours = measure(display, velnar, {}, program_folder);
    if (!bare || !ours) return 1;
    baseline.push_back(*bare);
    program.push_back(*ours);
    std::printf("desktop: round %d: bare %.1f MiB %.3f s %.0f ms, velnar %.1f MiB %.3f s %.0f ms\n",
                round + 1, bare->rss, bare->idle_cpu, bare->first_paint_ms, ours->rss,
                ours->idle_cpu, ours->first_paint_ms);
    std::fflush(stdout);
    if (round == g_rounds - 1) passes = passes_cpu(program_folder);
  }
  if (!passes) return 1;

  auto med = [](const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& s : samples)
      values.push_back(s.*field);
    return median(values);
  };
  const double bare_rss = med(baseline, &Sample::rss);
  const double rss = med(program, &Sample::rss);
  const double growth = med(program, &Sample::rss_growth) / med(program, &Sample::rss_early) - 1.0;
  const double bare_cpu = med(baseline, &Sample::idle_cpu);
  const double cpu = med(program, &Sample::idle_cpu);
  const double bare_paint = med(baseline, &Sample::first_paint_ms);
  const double paint = med(program, &Sample::first_paint_ms);

  std::printf(
      "desktop: bare window %.1f MiB, %.3f s CPU idle, first paint %.0f ms; passes %.4f s\n",
      bare_rss, bare_cpu, bare_paint, *passes);
  bool within = true;
  within &= report("resident memory after 60 s idle", rss, kMemoryBudget * bare_rss, "MiB");
  within &= report("memory growth second 10 to 60", growth * 100, kGrowthBudget * 100, "%");
  within &= report("idle CPU over 60 s", cpu, bare_cpu + 2 * *passes, "s");
  within &= report("first paint", paint, kPaintBudget * bare_paint, "ms");
  return within ? 0 : 1;
}

// Runs this program again inside a virtual display and a private D-Bus session of its own.
int in_own_session(char** argv) {
  ::setenv(kSessionVariable, "1", 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<const char*> args = {
      "xvfb-run",         "-a", "-s",        "-screen 0 1920x1080x24 -nolisten tcp",
      "dbus-run-session", "--", self.c_str()};
  for (char** arg = argv + 1; *arg != nullptr; ++arg)
    args.push_back(*arg);
  args.push_back(nullptr);
  ::execvp(args[0], const_cast<char* const*>(args.data()));
  std::perror("xvfb-run");
  return 1;
}

}  // namespace
}  // namespace velnar

int main(int argc, char** argv) {
  using namespace velnar;
  if (argc >= 2 && std::string_view(argv[1]) == kBaselineArg) return run_baseline(argc, argv);
  if (std::getenv(kSessionVariable) == nullptr) return in_own_session(argv);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--rounds") g_rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  return run_benchmark(std::filesystem::read_symlink("/proc/self/exe"));
}
