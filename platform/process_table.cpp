#include "platform/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>

#include "platform/fd.hpp"
#include "platform/procfs.hpp"

namespace velnar::platform {

namespace {

// None when the file cannot be read (the process ended while we looked).
std::optional<std::string> read_proc_file(const std::string& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> read_link(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The program of a process of ours that hides it (hides_from_own_user): the one its command line
// names (nginx's master keeps the path in its title), or, for a child of the same name that names
// none (nginx's workers), its hidden parent's. Only a regular file counts.
std::optional<std::filesystem::path> hidden_program(int pid, const ProcStat& proc,
                                                    bool try_parent = true) {
  const std::string dir = "/proc/" + std::to_string(pid);
  if (const auto cmdline = read_proc_file(dir + "/cmdline")) {
    if (const auto program = program_in_command_line(*cmdline, proc.comm)) {
      struct stat st {};
      if (::stat(program->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return *program;
      return std::nullopt;
    }
  }
  if (!try_parent || proc.parent <= 1) return std::nullopt;
  const auto parent_text = read_proc_file("/proc/" + std::to_string(proc.parent) + "/stat");
  const auto parent = parent_text ? parse_proc_stat(*parent_text) : std::nullopt;
  if (!parent || parent->comm != proc.comm || !hides_from_own_user(proc.parent)) {
    return std::nullopt;
  }
  return hidden_program(proc.parent, *parent, false);
}

// Read once: the boot time never changes while the system runs, and the tables are read every
// few seconds.
std::uint64_t boot_time() {
  static std::atomic<std::uint64_t> known{0};
  if (const std::uint64_t boot = known.load(std::memory_order_relaxed); boot != 0) return boot;
  const auto text = read_proc_file("/proc/stat");
  const std::uint64_t boot = text ? parse_boot_time(*text).value_or(0) : 0;
  known.store(boot, std::memory_order_relaxed);
  return boot;
}

// "/proc/<pid>/<name>" without an allocation: a full reading builds a few per process.
class ProcPath {
 public:
  ProcPath(int pid, const char* name) {
    std::snprintf(m_text, sizeof m_text, "/proc/%d/%s", pid, name);
  }
  const char* c_str() const { return m_text; }

 private:
  char m_text[48];
};

// The whole file into `out`, whose storage serves again for the next file; false when it cannot
// be read (the process ended while we looked).
bool read_proc_into(const ProcPath& path, std::string& out) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  out.clear();
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// After its exe link was refused: whether the process is ours all the same (hides_from_own_user).
bool own_yet_hidden(int pid) {
  // Most such processes are another user's: the folder's owner tells without a read.
  struct stat owner {};
  if (::stat(ProcPath(pid, "").c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) return false;
  const auto status = read_proc_file(ProcPath(pid, "status").c_str());
  return status && parse_status_uid(*status) == ::geteuid();
}

// A process's program link: its target, or why it gave none.
class ExeLink {
 public:
  explicit ExeLink(int pid)
      : m_length(::readlink(ProcPath(pid, "exe").c_str(), m_text, sizeof m_text)),
        m_error(m_length < 0 ? errno : 0) {}

  // The program's path (without the kernel's " (deleted)"); empty when the link gave none.
  std::string_view target() const {
    if (m_length <= 0) return {};
    return exe_link_path(std::string_view(m_text, static_cast<std::size_t>(m_length)));
  }
  // Refused: another user's process, or one of ours that hides it (hides_from_own_user).
  bool refused() const { return m_length < 0 && (m_error == EACCES || m_error == EPERM); }

 private:
  char m_text[PATH_MAX];
  ssize_t m_length;
  int m_error;
};

// The program of a process whose link gave none: for one of ours that hides it, the one its
// command line names.
std::optional<std::filesystem::path> program_behind(const ExeLink& link, int pid,
                                                    const ProcStat& stat) {
  if (!link.refused() || !own_yet_hidden(pid)) return std::nullopt;
  return hidden_program(pid, stat);
}

// Whether a read includes the memory file (see ProcessTable::refresh).
using Memory = ProcessTable::Memory;

// One reading of several processes: the boot time and a buffer shared by all of them.
struct Reading {
  std::uint64_t boot = 0;
  std::string text;
};

// One process. `known` is this pid's row of the last reading, if any: when its program is the
// same, the row's path and name are taken over rather than built again.
std::optional<ProcessInfo> read_process_at(int pid, Reading& reading, Memory memory,
                                           ProcessInfo* known = nullptr) {
  if (!read_proc_into(ProcPath(pid, "stat"), reading.text)) return std::nullopt;
  auto stat = parse_proc_stat(reading.text);
  if (!stat) return std::nullopt;

  ProcessInfo info;
  info.pid = pid;
  info.parent = stat->parent;
  const ExeLink link(pid);
  if (const std::string_view target = link.target(); !target.empty()) {
    if (known != nullptr && !known->exe.empty() && known->exe.native() == target) {
      info.exe = std::move(known->exe);
      info.name = std::move(known->name);
    } else {
      info.exe = target;
    }
  } else if (auto program = program_behind(link, pid, *stat)) {
    info.exe = std::move(*program);
  }
  if (info.name.empty()) {
    info.name = info.exe.empty() ? std::move(stat->comm) : info.exe.filename().string();
  }
  if (memory == Memory::Read && read_proc_into(ProcPath(pid, "statm"), reading.text)) {
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    info.memory_bytes = parse_statm_resident_pages(reading.text).value_or(0) * page;
  }
  static const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  if (reading.boot != 0 && ticks != 0) info.start_time = reading.boot + stat->start_ticks / ticks;
  return info;
}

std::vector<int> all_pids() {
  std::vector<int> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    int pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  return pids;
}

bool by_pid(const ProcessInfo& a, const ProcessInfo& b) {
  return a.pid < b.pid;
}
bool before_pid(const ProcessInfo& a, int pid) {
  return a.pid < pid;
}

// A process as the table names it, from as little as tells it: its program (the link's target,
// or for a process of ours that hides it the one its command line names; empty when there is
// none) and its name.
struct NamedProcess {
  int pid = 0;
  std::string program;
  std::string name;
};

std::optional<NamedProcess> name_process(int pid, std::string& text) {
  const ExeLink link(pid);
  if (const std::string_view target = link.target(); !target.empty()) {
    return NamedProcess{pid, std::string(target),
                        std::string(target.substr(target.rfind('/') + 1))};
  }
  if (link.refused() && own_yet_hidden(pid)) {
    if (!read_proc_into(ProcPath(pid, "stat"), text)) return std::nullopt;
    auto stat = parse_proc_stat(text);
    if (!stat) return std::nullopt;
    if (auto program = hidden_program(pid, *stat)) {
      return NamedProcess{pid, program->native(), program->filename().string()};
    }
    return NamedProcess{pid, {}, std::move(stat->comm)};
  }
  // The command name: its own file holds the stat file's field as it stands, plus a line end, and
  // costs less to make (most of these are kernel threads).
  if (!read_proc_into(ProcPath(pid, "comm"), text)) return std::nullopt;
  if (text.ends_with('\n')) text.pop_back();
  return NamedProcess{pid, {}, text};
}

// The names of the running processes, kept between calls. The overview and the tray look for a
// few programs every few seconds, and naming every process each time is most of what such a look
// costs; a later call names only the processes that began since and forgets those that ended.
// Every minute all are named again, which bounds how long a process that replaced its program
// (exec) keeps its old name here.
class ProgramMemory {
 public:
  std::vector<NamedProcess> processes() {
    std::vector<int> pids = all_pids();
    std::sort(pids.begin(), pids.end());
    std::lock_guard lock(m_mutex);
    std::string text;
    std::vector<NamedProcess> named;
    named.reserve(pids.size());
    const bool whole = !m_named_at || Clock::now() - *m_named_at >= kNameAllEvery;
    auto known = m_named.begin();
    for (const int pid : pids) {
      while (!whole && known != m_named.end() && known->pid < pid)
        ++known;
      if (!whole && known != m_named.end() && known->pid == pid) {
        named.push_back(std::move(*known));
      } else if (auto process = name_process(pid, text)) {
        named.push_back(std::move(*process));
      }
    }
    m_named = std::move(named);
    if (whole) m_named_at = Clock::now();
    return m_named;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kNameAllEvery{60};

  std::mutex m_mutex;
  std::optional<Clock::time_point> m_named_at;
  std::vector<NamedProcess> m_named;  // by pid
};

ProgramMemory g_programs;

}  // namespace

bool hides_from_own_user(int pid) {
  return ExeLink(pid).refused() && own_yet_hidden(pid);
}

std::vector<std::string> running_images(std::span<const std::string_view> images) {
  std::vector<std::string> found;
  for (const NamedProcess& process : g_programs.processes()) {
    for (const std::string_view image : images) {
      if (image == process.name && std::find(found.begin(), found.end(), image) == found.end()) {
        found.emplace_back(image);
      }
    }
  }
  return found;
}

std::vector<ProcessInfo> read_processes_running(
    const std::function<bool(std::string_view program)>& wanted) {
  std::vector<ProcessInfo> found;
  Reading reading{boot_time(), {}};
  for (const NamedProcess& process : g_programs.processes()) {
    if (process.program.empty() || !wanted(process.program)) continue;
    if (auto info = read_process_at(process.pid, reading, Memory::Read)) {
      found.push_back(std::move(*info));
    }
  }
  return found;
}

std::vector<TreeMember> read_descendants(int root) {
  struct Linked {
    int pid, parent, group;
  };
  std::vector<Linked> linked;
  for (const int pid : all_pids()) {
    const auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) continue;
    if (const auto stat = parse_proc_stat(*text))
      linked.push_back({pid, stat->parent, stat->group});
  }
  std::vector<TreeMember> found;
  std::vector<int> parents{root};
  while (!parents.empty()) {
    std::vector<int> next;
    for (const Linked& process : linked) {
      if (std::find(parents.begin(), parents.end(), process.parent) == parents.end()) continue;
      // The reading is not atomic: a reused id must not lead the walk in a circle.
      if (process.pid == root || std::any_of(found.begin(), found.end(), [&](const TreeMember& m) {
            return m.pid == process.pid;
          })) {
        continue;
      }
      TreeMember member{process.pid, process.group, {}};
      if (const auto link = read_link("/proc/" + std::to_string(process.pid) + "/exe")) {
        member.exe = exe_link_path(*link);
      }
      found.push_back(std::move(member));
      next.push_back(process.pid);
    }
    parents = std::move(next);
  }
  return found;
}

ProcessTable::ProcessTable(std::vector<ProcessInfo> processes)
    : m_processes(std::move(processes)), m_loaded(true) {
  std::sort(m_processes.begin(), m_processes.end(), by_pid);
}

std::optional<ProcessInfo> read_process(int pid) {
  Reading reading{boot_time(), {}};
  return read_process_at(pid, reading, Memory::Read);
}

void ProcessTable::refresh() {
  Reading reading{boot_time(), {}};
  std::vector<int> pids = all_pids();
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessInfo> fresh;
  fresh.reserve(pids.size());
  auto old = m_processes.begin();
  for (const int pid : pids) {
    while (old != m_processes.end() && old->pid < pid)
      ++old;
    ProcessInfo* known = old != m_processes.end() && old->pid == pid ? &*old : nullptr;
    if (auto info = read_process_at(pid, reading, Memory::Skip, known)) {
      fresh.push_back(std::move(*info));
    }
  }
  m_processes = std::move(fresh);
  m_loaded = true;
}

void ProcessTable::refresh(std::span<const int> pids, Memory memory) {
  Reading reading{boot_time(), {}};
  for (const int pid : pids) {
    const auto at = std::lower_bound(m_processes.begin(), m_processes.end(), pid, before_pid);
    const bool present = at != m_processes.end() && at->pid == pid;
    auto info = pid > 0 ? read_process_at(pid, reading, memory) : std::nullopt;
    if (info && present) {
      *at = std::move(*info);
    } else if (info) {
      m_processes.insert(at, std::move(*info));
    } else if (present) {
      m_processes.erase(at);
    }
  }
}

const ProcessInfo* ProcessTable::find(int pid) const {
  const auto at = std::lower_bound(m_processes.begin(), m_processes.end(), pid, before_pid);
  return at != m_processes.end() && at->pid == pid ? &*at : nullptr;
}

}  // namespace velnar::platform
