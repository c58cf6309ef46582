#pragma once
// A snapshot of the machine's processes, read from /proc: who runs which executable, with how much
// memory, since when. Created empty; its users refresh it when they need fresh data.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velnar::platform {

struct ProcessInfo {
  int pid = 0;
  int parent = 0;
  std::filesystem::path exe;  // empty when it cannot be read (another user's process)
  std::string name;           // image name: the executable's base name, else the kernel's comm
  // Resident set size; read only by refresh(pids) and read_process (a full refresh leaves 0).
  std::uint64_t memory_bytes = 0;
  std::uint64_t start_time = 0;  // Unix seconds
};

class ProcessTable {
 public:
  ProcessTable() = default;
  // A table with the given rows, counted as loaded (for tests of code that reads a table).
  explicit ProcessTable(std::vector<ProcessInfo> processes);

  // Reads every process afresh, all but its memory: that file costs as much again as the rest,
  // and most readers only ask who runs what. Those that count memory read their rows again.
  void refresh();
  // Reads only these processes afresh, memory included unless `memory` says no: each is updated,
  // added, or dropped when it has ended. The other rows stay as they were. The looks at a port's
  // owners ask only who they are, every few seconds: they leave the memory file unread.
  enum class Memory { Read, Skip };
  void refresh(std::span<const int> pids, Memory memory = Memory::Read);

  bool loaded() const { return m_loaded; }
  // Ordered by process id.
  const std::vector<ProcessInfo>& processes() const { return m_processes; }
  const ProcessInfo* find(int pid) const;

 private:
  std::vector<ProcessInfo> m_processes;
  bool m_loaded = false;
};

// A process below another in the parent links of /proc.
struct TreeMember {
  int pid = 0;
  int group = 0;
  std::filesystem::path exe;  // empty when it cannot be read (ended, or another user's)
};
// Every process below `root` (children, their children, ...) in one reading of /proc, nearest
// first.
std::vector<TreeMember> read_descendants(int root);

// Whether the process belongs to this user and yet hides its executable and descriptors from us:
// it holds a capability we lack (the home's nginx once it may bind the low ports), and the kernel
// guards it like another user's. Its status and command line stay readable.
bool hides_from_own_user(int pid);

// Which of these names some process runs under (its name as the table gives it, compared
// exactly), each once. Reads only what the names need: the program link of each process, its
// command name only when the link names no program; it stops once every name was seen.
std::vector<std::string> running_images(std::span<const std::string_view> images);

// The processes whose program (the link's target; for a process of ours that hides it, the one
// its command line names) passes `wanted`, each read in full, memory included. Reads one program
// link per process and the rest only of those that pass: cheaper by far than a full reading of the
// table when a few known programs are looked for. Processes without a program are passed over.
std::vector<ProcessInfo> read_processes_running(
    const std::function<bool(std::string_view program)>& wanted);

// Reads one process from /proc; none when it does not exist (anymore).
std::optional<ProcessInfo> read_process(int pid);

}  // namespace velnar::platform
