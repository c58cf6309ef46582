#include "platform/process_table.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>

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

std::uint64_t boot_time() {
  const auto text = read_proc_file("/proc/stat");
  return text ? parse_boot_time(*text).value_or(0) : 0;
}

std::optional<ProcessInfo> read_process_at(int pid, std::uint64_t boot) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const auto stat_text = read_proc_file(dir + "/stat");
  if (!stat_text) return std::nullopt;
  const auto stat = parse_proc_stat(*stat_text);
  if (!stat) return std::nullopt;

  ProcessInfo info;
  info.pid = pid;
  info.parent = stat->parent;
  if (const auto link = read_link(dir + "/exe")) {
    info.exe = exe_link_path(*link);
  } else if (hides_from_own_user(pid)) {
    if (auto program = hidden_program(pid, *stat)) info.exe = std::move(*program);
  }
  info.name = info.exe.empty() ? stat->comm : info.exe.filename().string();
  if (const auto statm = read_proc_file(dir + "/statm")) {
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    info.memory_bytes = parse_statm_resident_pages(*statm).value_or(0) * page;
  }
  static const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  if (boot != 0 && ticks != 0) info.start_time = boot + stat->start_ticks / ticks;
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

}  // namespace

bool hides_from_own_user(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  char link[PATH_MAX];
  if (::readlink((dir + "/exe").c_str(), link, sizeof link) >= 0) return false;
  if (errno != EACCES && errno != EPERM) return false;
  // Most such processes are another user's: the folder's owner tells without a read.
  struct stat owner {};
  if (::stat(dir.c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) return false;
  const auto status = read_proc_file(dir + "/status");
  return status && parse_status_uid(*status) == ::geteuid();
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
  return read_process_at(pid, boot_time());
}

void ProcessTable::refresh() {
  const std::uint64_t boot = boot_time();
  std::vector<ProcessInfo> fresh;
  for (const int pid : all_pids()) {
    if (auto info = read_process_at(pid, boot)) fresh.push_back(std::move(*info));
  }
  std::sort(fresh.begin(), fresh.end(), by_pid);
  m_processes = std::move(fresh);
  m_loaded = true;
}

void ProcessTable::refresh(std::span<const int> pids) {
  const std::uint64_t boot = boot_time();
  for (const int pid : pids) {
    const auto at = std::lower_bound(m_processes.begin(), m_processes.end(), pid, before_pid);
    const bool present = at != m_processes.end() && at->pid == pid;
    auto info = pid > 0 ? read_process_at(pid, boot) : std::nullopt;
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
