// The desktop program at rest, beside a bare 1280×820 GTK window whose WebKit view has loaded a
// one-line local page, measured in the same run under the same virtual display and D-Bus session:
// what the program costs while it sits open on the control centre all day, and how fast its window
// shows its first settled picture. Median of three runs of each.
//
//   memory       the program's resident memory 70 s after its start ≤ 1.3 × the bare window's,
//                growing ≤ 2 % from second 10 to second 60;
//   first paint  from the window's MapNotify to the first frame (polled every 10 ms) equal to the
//                frame 3 s later ≤ 2 × the bare window's;
//   idle CPU     the run time of every thread of the program and of the processes it started (the
//                web view's processes) over 60 s with the window shown on the control centre, in
//                the default design and in Dark Pro: ≤ 0.5 % of one core on a fresh home, and
//                ≤ 0.5 + 1.5 % on a home whose stack (nginx, PHP, MariaDB) runs, where the running
//                services' status dots pulse (see kRunningDotCpu); ≤ 0.2 % with the window hidden.
//                The bare window's own figure is shown beside them.
//
//   velnar-bench-desktop              starts its own Xvfb and D-Bus session and measures
//   velnar-bench-desktop --rounds N   N runs of each instead of three
//   velnar-bench-desktop --threads    also the threads that ran, for each reading of the last run,
//                                     and when the picture changed after each mapping
//   velnar-bench-desktop --baseline   the bare window (the benchmark starts it)

#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/paths.hpp"
#include "app/schema.hpp"
#include "app/state.hpp"
#include "platform/process.hpp"
#include "services/operations.hpp"
#include "shell/gtk/test_control.hpp"
#include "tests/desktop/session_folders.hpp"
#include "tests/desktop/tray_host.hpp"
#include "tests/desktop/x_display.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::XDisplay;

constexpr const char* kSessionVariable = "VELNAR_BENCH_SESSION";
constexpr const char* kBaselineArg = "--baseline";
constexpr int kCannotMeasure = 2;  // exit status; 1 is a figure over its budget
constexpr const char* kBarePage = "<!doctype html><p>A one-line local page.</p>";
int g_rounds = 3;        // --rounds N
bool g_threads = false;  // --threads

constexpr auto kEarly = 10s;      // memory growth and idle CPU are counted from here
constexpr auto kGrowthEnd = 60s;  // memory growth is counted to here
constexpr auto kIdleEnd = 70s;    // idle CPU is counted to here; memory is read here
constexpr auto kIdleWindow = kIdleEnd - kEarly;
constexpr auto kSettle = 3s;     // the picture this long after the mapping is the settled one
constexpr auto kRedesign = 10s;  // after the page came back in another design
constexpr auto kAfterHide = 5s;  // after the window was hidden
constexpr auto kFramePoll = 10ms;

constexpr double kMemoryBudget = 1.3;
constexpr double kGrowthBudget = 0.02;
constexpr double kPaintBudget = 2.0;
constexpr double kShownCpuBudget = 0.5;  // % of one core
// A running service's status dot pulses for as long as it is shown, and the control centre shows
// it while the stack runs. Each beat, once a second, redraws the whole window, in the web process
// and in the program's own window: about 11 ms of run time on this benchmark's display, measured
// here as 1.1 % of a core above the same window with the dot held still (0.44 % against 1.52 %,
// medians of several runs each on an otherwise quiet machine; a busy machine doubles it). No
// endless pulse that still reads as one stays within the shown budget, so with the stack running
// the window may cost this much more, with room for the runs' spread. The developer tools'
// blinking cursor costs about twice as much, two changes a second, while that screen is shown;
// the benchmark sits on the control centre.
constexpr double kRunningDotCpu = 1.5;    // % of one core
constexpr double kHiddenCpuBudget = 0.2;  // % of one core

// ---------------------------------------------------------------------------------------------
// The bare window

int run_baseline(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kBarePage, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// A process tree seen from outside

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path proc_file(int pid, const std::string& name) {
  return fs::path("/proc") / std::to_string(pid) / name;
}

// The command name of a process or thread, as /proc/<pid>[/task/<tid>]/comm gives it.
std::string comm_of(const fs::path& folder) {
  std::string name = read_text(folder / "comm");
  while (!name.empty() && name.back() == '\n')
    name.pop_back();
  return name;
}

// `pid` and every process below it: the web view's processes run under a sandbox's helpers.
std::vector<int> process_tree(int pid) {
  std::multimap<int, int> children;  // parent → child
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    if (rest >> state >> parent) children.emplace(parent, std::stoi(name));
  }
  std::vector<int> tree = {pid};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it)
      tree.push_back(it->second);
  }
  return tree;
}

struct ThreadTime {
  std::string process;  // the process's command name
  std::string thread;   // the thread's
  std::uint64_t ns = 0;
};

// The run time of every thread of the tree, in nanoseconds, by (process, thread) id: the
// scheduler's own count, exact where utime and stime come in 10 ms ticks.
using RunTimes = std::map<std::pair<int, int>, ThreadTime>;

RunTimes run_times(int pid) {
  RunTimes times;
  for (const int process : process_tree(pid)) {
    const std::string process_name = comm_of(proc_file(process, ""));
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc_file(process, "task"), ec)) {
      std::istringstream stat(read_text(task.path() / "schedstat"));
      std::uint64_t ns = 0;
      if (stat >> ns) {
        times[{process, std::atoi(task.path().filename().c_str())}] = {process_name,
                                                                       comm_of(task.path()), ns};
      }
    }
  }
  return times;
}

// What the tree's threads ran from `before` to `after`. A thread that ended in between takes its
// time with it; one that began counts from nothing.
struct CpuReading {
  double seconds = 0;
  std::map<std::string, double> by_process;  // seconds, by command name
  std::vector<ThreadTime> threads;           // that ran at all, busiest first
};

CpuReading cpu_between(const RunTimes& before, const RunTimes& after) {
  CpuReading reading;
  for (const auto& [id, now] : after) {
    const auto earlier = before.find(id);
    const std::uint64_t ns =
        now.ns - (earlier == before.end() ? 0 : std::min(now.ns, earlier->second.ns));
    if (ns == 0) continue;
    reading.seconds += static_cast<double>(ns) / 1e9;
    reading.by_process[now.process] += static_cast<double>(ns) / 1e9;
    reading.threads.push_back({now.process, now.thread, ns});
  }
  std::sort(reading.threads.begin(), reading.threads.end(),
            [](const ThreadTime& a, const ThreadTime& b) { return a.ns > b.ns; });
  return reading;
}

// CPU seconds over the idle window as a share of one core, in percent.
double core_percent(const CpuReading& reading) {
  return 100.0 * reading.seconds / std::chrono::duration<double>(kIdleWindow).count();
}

// VmRSS in MiB.
double resident_mib(int pid) {
  std::istringstream status(read_text(proc_file(pid, "status")));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---------------------------------------------------------------------------------------------
// Where one run lives

// One folder per program: the home, the data folder and the user's session folders, and the
// control socket of the program's page.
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
  fs::path control() const { return root / "control.sock"; }

  // Every run starts as a new user would: the session's folders (the web view's storage with the
  // chosen design among them) made anew; the home and the data folder stay.
  void fresh_session() const {
    for (const char* folder : {"runtime", "user", "config", "share", "cache"}) {
      std::error_code ec;
      fs::remove_all(root / folder, ec);
    }
    fs::remove(control());
    test::make_session_folders(root);
  }

  // The session's folders, and the same rendering for every program: software GL under the
  // virtual display, no accessibility bus.
  std::vector<platform::EnvVar> environment() const {
    std::vector<platform::EnvVar> env;
    for (auto& [name, value] : test::session_environment(root))
      env.push_back({name, value});
    env.push_back({"NO_AT_BRIDGE", "1"});
    env.push_back({"LIBGL_ALWAYS_SOFTWARE", "1"});
    env.push_back({platform::gtk::kTestControlVariable, control().string()});
    return env;
  }
};

// A home whose stack runs: copies of Debian's nginx, php-cgi and MariaDB on free ports, started
// by this process through the program's own service action before the program starts, and
// stopped after the last run.
class RunningStack {
 public:
  explicit RunningStack(const RunFolder& folder) {
    auto db = open_database(folder.paths());
    if (!db) throw std::runtime_error(db.error().message());
    m_state = build_app_state(folder.paths(), std::move(*db));
    test::add_debian_nginx(m_state->paths);
    test::add_debian_php(m_state->paths);
    test::add_debian_mariadb(m_state->paths);
    test::set_service_ports(*m_state, test::free_port(), test::free_port(), test::free_port());
    (void)test::put_pool_on_free_ports(*m_state, test::kPhpVersion);
    if (auto started = run_service_action(*m_state, ServiceTarget::All, ServiceAction::Start);
        !started) {
      throw std::runtime_error("the stack did not start: " + started.error().message());
    }
  }
  ~RunningStack() { (void)run_service_action(*m_state, ServiceTarget::All, ServiceAction::Stop); }
  RunningStack(const RunningStack&) = delete;
  RunningStack& operator=(const RunningStack&) = delete;

 private:
  std::unique_ptr<AppState> m_state;
};

// ---------------------------------------------------------------------------------------------
// One run of a program with a window

struct Sample {
  double first_paint_ms = 0;
  std::vector<double> frame_changes_ms;  // after the mapping, each frame unlike the one before
  double rss_early = 0;                  // MiB at kEarly
  double rss_growth = 0;                 // MiB at kGrowthEnd
  double rss = 0;                        // MiB at kIdleEnd
  CpuReading shown;                      // from kEarly to kIdleEnd, the window shown
  CpuReading dark;                       // 60 s shown in Dark Pro
  CpuReading hidden;                     // 60 s with the window hidden
};

class Run {
 public:
  // Starts `program` with `args` in `folder`'s session and waits until it maps its window.
  Run(XDisplay& display, const fs::path& program, const std::vector<std::string>& args,
      const RunFolder& folder)
      : m_display(display), m_folder(folder) {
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
    if (!spawned) throw std::runtime_error("cannot start " + program.string());
    m_child = std::move(*spawned);
    m_started = Clock::now();
    while (!m_mapped && alive() && Clock::now() - m_started < 60s) {
      auto next = display.next_map(100ms);
      if (next && display.owner_pid(next->window) == pid()) m_mapped = next;
    }
    if (!m_mapped) {
      throw std::runtime_error(program.string() + " mapped no window; its output:\n" +
                               read_text(folder.root / "output.log"));
    }
  }
  ~Run() {
    m_child.kill_group(SIGKILL);
    (void)m_child.wait();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int pid() const { return m_child.pid(); }

  bool alive() {
    auto status = m_child.try_wait();
    return status && !status->has_value();
  }

  // From the mapping to the first frame that equals the frame kSettle later; `changes` gets the
  // times of the frames unlike the one before them.
  double first_paint_ms(std::vector<double>& changes) {
    std::vector<std::pair<Clock::time_point, std::optional<std::uint64_t>>> frames;
    for (auto next = m_mapped->at; Clock::now() - m_mapped->at <= kSettle; next += kFramePoll) {
      frames.emplace_back(Clock::now(), m_display.frame_digest(m_mapped->window));
      std::this_thread::sleep_until(next + kFramePoll);
    }
    for (std::size_t i = 1; i < frames.size(); ++i) {
      if (frames[i].second != frames[i - 1].second) {
        changes.push_back(
            std::chrono::duration<double, std::milli>(frames[i].first - m_mapped->at).count());
      }
    }
    const auto settled = frames.back().second;
    const auto first = std::find_if(frames.begin(), frames.end(),
                                    [&](const auto& frame) { return frame.second == settled; });
    return std::chrono::duration<double, std::milli>(first->first - m_mapped->at).count();
  }

  // Sleeps until `at` after the start; false when the program ended meanwhile.
  bool until(Clock::duration at) {
    std::this_thread::sleep_until(m_started + at);
    return alive();
  }

  // The tree's CPU over the next idle window, from now.
  std::optional<CpuReading> idle_window() {
    const RunTimes before = run_times(pid());
    std::this_thread::sleep_for(kIdleWindow);
    if (!alive()) return std::nullopt;
    return cpu_between(before, run_times(pid()));
  }

  // A script in the program's page; false when the page did not answer it.
  bool page(const std::string& script) {
    auto reply = platform::gtk::call_test_control(m_folder.control(), script, 60s);
    return reply && reply->find("\"ok\":true") != std::string::npos;
  }
  bool page_until(const std::string& script, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (page(script)) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

 private:
  XDisplay& m_display;
  const RunFolder& m_folder;
  platform::Child m_child;
  Clock::time_point m_started;
  std::optional<XDisplay::Mapped> m_mapped;
};

// What every program is measured for from its start: first paint, memory, and idle CPU with its
// window shown.
std::optional<Sample> measure_start(Run& run) {
  Sample sample;
  sample.first_paint_ms = run.first_paint_ms(sample.frame_changes_ms);
  if (!run.until(kEarly)) return std::nullopt;
  sample.rss_early = resident_mib(run.pid());
  const RunTimes early = run_times(run.pid());
  if (!run.until(kGrowthEnd)) return std::nullopt;
  sample.rss_growth = resident_mib(run.pid());
  if (!run.until(kIdleEnd)) return std::nullopt;
  sample.rss = resident_mib(run.pid());
  sample.shown = cpu_between(early, run_times(run.pid()));
  return sample;
}

// The bare window.
std::optional<Sample> measure_bare(XDisplay& display, const fs::path& self) {
  RunFolder folder;
  Run run(display, self, {kBaselineArg}, folder);
  return measure_start(run);
}

// The program on `folder`'s home: first paint, memory and idle CPU on the control centre in the
// default design, then in Dark Pro, then with the window hidden.
std::optional<Sample> measure_program(XDisplay& display, const fs::path& velnar,
                                      const RunFolder& folder) {
  folder.fresh_session();
  Run run(display, velnar, {}, folder);
  std::optional<Sample> started = measure_start(run);
  if (!started) return std::nullopt;
  Sample sample = std::move(*started);

  // The design is the page's own choice, kept in its storage: chosen there, then the page loads
  // anew in it, as it does at the next start.
  if (!run.page("localStorage.setItem('velnar.design', 'darkPro');"
                "setTimeout(() => location.reload(), 50); return true;") ||
      !run.page_until("if (document.documentElement.dataset.ui !== 'darkPro' ||"
                      "    !document.querySelector('.ui-service')) throw 0;"
                      "return true;",
                      30s)) {
    std::fprintf(stderr, "desktop: the page did not come back in Dark Pro\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(kRedesign);
  auto dark = run.idle_window();
  if (!dark) return std::nullopt;
  sample.dark = std::move(*dark);

  // The title bar's close button: the program hides its window and stays in the tray.
  if (!run.page("await __VELNAR__.window.close(); return true;")) {
    std::fprintf(stderr, "desktop: the window could not be closed\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(kAfterHide);
  auto hidden = run.idle_window();
  if (!hidden) return std::nullopt;
  sample.hidden = std::move(*hidden);
  return sample;
}

// ---------------------------------------------------------------------------------------------

bool report(const std::string& what, double value, double budget, const char* unit,
            const std::string& note = {}) {
  const double ratio = budget > 0 ? value / budget : 0;
  const bool within = value <= budget;
  std::printf("desktop: %-52s %9.3f %-4s budget %9.3f %-4s ratio %.2f %s%s\n", what.c_str(), value,
              unit, budget, unit, ratio, within ? "ok" : "OVER BUDGET", note.c_str());
  return within;
}

// " (1.16 × the bare window's)", beside a figure whose budget is a multiple of the bare window's.
std::string fmt_ratio(double value, double bare) {
  char text[64];
  std::snprintf(text, sizeof text, " (%.2f x the bare window's)", bare > 0 ? value / bare : 0.0);
  return text;
}

void print_threads(const std::string& what, const CpuReading& reading) {
  std::printf("desktop: threads, %s (%.3f s):\n", what.c_str(), reading.seconds);
  for (const ThreadTime& thread : reading.threads) {
    if (thread.ns < 1'000'000) break;
    std::printf("desktop:     %-16s %-16s %8.1f ms\n", thread.process.c_str(),
                thread.thread.c_str(), static_cast<double>(thread.ns) / 1e6);
  }
}

int run_benchmark(const fs::path& self) {
  // The program of the same tree: the executables' folder, not this program's.
  const fs::path velnar = VELNAR_PROGRAM;
  if (!fs::exists(velnar)) {
    std::fprintf(stderr, "%s is not built\n", velnar.c_str());
    return kCannotMeasure;
  }
  if (!test::debian_servers_present()) {
    std::fprintf(stderr, "desktop: Debian's nginx, php-cgi and mariadbd are needed\n");
    return kCannotMeasure;
  }
  XDisplay display;
  // A desktop with a panel: the program's tray icon is shown, so closing its window hides it.
  const test::TrayHost host;
  // The first GTK program on a display probes its GL visuals (loading the GL driver, tens of MiB)
  // and leaves the answer on the root window for the programs after it; this connection keeps the
  // server, and the answer, alive. One throwaway start gives every measured run the same footing.
  { (void)measure_bare(display, self); }

  RunFolder fresh;
  RunFolder stacked;
  const RunningStack stack(stacked);
  std::vector<Sample> bare, on_fresh, on_stack;
  for (int round = 0; round < g_rounds; ++round) {
    auto b = measure_bare(display, self);
    auto f = measure_program(display, velnar, fresh);
    auto s = measure_program(display, velnar, stacked);
    if (!b || !f || !s) return kCannotMeasure;
    std::printf(
        "desktop: round %d: bare %.1f MiB %.0f ms %.3f s; fresh home %.1f MiB %.0f ms "
        "%.3f/%.3f/%.3f s; stack running %.1f MiB %.0f ms %.3f/%.3f/%.3f s "
        "(shown/Dark Pro/hidden)\n",
        round + 1, b->rss, b->first_paint_ms, b->shown.seconds, f->rss, f->first_paint_ms,
        f->shown.seconds, f->dark.seconds, f->hidden.seconds, s->rss, s->first_paint_ms,
        s->shown.seconds, s->dark.seconds, s->hidden.seconds);
    std::fflush(stdout);
    bare.push_back(std::move(*b));
    on_fresh.push_back(std::move(*f));
    on_stack.push_back(std::move(*s));
  }
  if (g_threads) {
    for (const auto& [name, samples] :
         {std::pair{"bare window", &bare}, std::pair{"fresh home", &on_fresh},
          std::pair{"stack running", &on_stack}}) {
      std::printf("desktop: the picture changed after the mapping, %s (ms):", name);
      for (const double at : samples->back().frame_changes_ms)
        std::printf(" %.0f", at);
      std::printf("\n");
    }
    print_threads("bare window", bare.back().shown);
    for (const auto& [name, samples] :
         {std::pair{"fresh home", &on_fresh}, std::pair{"stack running", &on_stack}}) {
      print_threads(std::string(name) + ", shown", samples->back().shown);
      print_threads(std::string(name) + ", Dark Pro", samples->back().dark);
      print_threads(std::string(name) + ", hidden", samples->back().hidden);
    }
  }

  auto med = [](const std::vector<Sample>& samples, auto field) {
    std::vector<double> values;
    for (const Sample& s : samples)
      values.push_back(field(s));
    return median(values);
  };
  auto percent = [&](const std::vector<Sample>& samples, CpuReading Sample::*reading) {
    return med(samples, [&](const Sample& s) { return core_percent(s.*reading); });
  };
  const double bare_rss = med(bare, [](const Sample& s) { return s.rss; });
  const double bare_paint = med(bare, [](const Sample& s) { return s.first_paint_ms; });
  std::printf(
      "desktop: bare window with a loaded page: %.1f MiB, first paint %.0f ms, idle CPU "
      "%.3f %% of a core\n",
      bare_rss, bare_paint, percent(bare, &Sample::shown));

  bool within = true;
  for (const auto& [name, samples, shown_budget] :
       {std::tuple{"fresh home", &on_fresh, kShownCpuBudget},
        std::tuple{"stack running", &on_stack, kShownCpuBudget + kRunningDotCpu}}) {
    const std::string home = name;
    const double rss = med(*samples, [](const Sample& s) { return s.rss; });
    const double growth = med(*samples, [](const Sample& s) { return s.rss_growth / s.rss_early; });
    const double paint = med(*samples, [](const Sample& s) { return s.first_paint_ms; });
    within &= report(home + ": resident memory at 70 s", rss, kMemoryBudget * bare_rss, "MiB",
                     fmt_ratio(rss, bare_rss));
    within &= report(home + ": memory growth second 10 to 60", (growth - 1) * 100,
                     kGrowthBudget * 100, "%");
    within &= report(home + ": first paint", paint, kPaintBudget * bare_paint, "ms",
                     fmt_ratio(paint, bare_paint));
    within &= report(home + ": idle CPU, window shown", percent(*samples, &Sample::shown),
                     shown_budget, "%");
    within &= report(home + ": idle CPU, window shown in Dark Pro",
                     percent(*samples, &Sample::dark), shown_budget, "%");
    within &= report(home + ": idle CPU, window hidden", percent(*samples, &Sample::hidden),
                     kHiddenCpuBudget, "%");
  }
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
  return kCannotMeasure;
}

}  // namespace
}  // namespace velnar

int main(int argc, char** argv) {
  using namespace velnar;
  if (argc >= 2 && std::string_view(argv[1]) == kBaselineArg) return run_baseline(argc, argv);
  if (std::getenv(kSessionVariable) == nullptr) return in_own_session(argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--threads") g_threads = true;
    if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc) {
      g_rounds = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  try {
    return run_benchmark(std::filesystem::read_symlink("/proc/self/exe"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "desktop: %s\n", e.what());
    return kCannotMeasure;
  }
}
