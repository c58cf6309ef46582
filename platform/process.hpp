#pragma once
// The one way this program starts another program. Every child:
//  - gets a session (and so a process group) of its own, so it survives our exit, never receives
//    the terminal's signals and can be stopped together with everything it started;
//  - reads standard input from /dev/null unless the caller hands it an open file, and receives
//    no descriptor but 0, 1 and 2;
//  - starts with default signal dispositions and an empty signal mask;
//  - is reaped exactly once: by `Child::wait`, or, when its `Child` is dropped, at once if it has
//    already ended, else by a background reaper when it ends. Servers that are started and
//    forgotten therefore never linger as zombies.
// A program that cannot be executed (missing, not executable, bad working folder) is an error of
// `spawn`, never a child that exits with 127.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"
#include "platform/sys_result.hpp"

namespace velnar::platform {

// One change to the inherited environment: set `name` to `value`, or remove it when no value.
struct EnvVar {
  std::string name;
  std::optional<std::string> value;
};

// Where a standard stream of the child goes, or, for standard input, where it comes from (only
// Null and Descriptor serve there).
struct Redirect {
  enum class Kind {
    Null,        // /dev/null
    Pipe,        // a pipe whose read end the Child hands out (take_stdout / take_stderr)
    File,        // a file, created when missing (0644 before the umask)
    SameAsOut,   // standard error only: the very same open file as standard output, so both
                 // streams land in one file in the order they were written
    Descriptor,  // a descriptor the caller opened (and keeps open until spawn returns), so that
                 // a file that cannot be opened is the caller's error, not a failed start
  };
  Kind kind = Kind::Null;
  std::filesystem::path path;  // File only
  bool append = true;          // File only: append, else truncate
  int fd = -1;                 // Descriptor only; borrowed, never closed here

  static Redirect null() { return {}; }
  static Redirect pipe() { return {Kind::Pipe, {}, true}; }
  static Redirect append_to(std::filesystem::path file) {
    return {Kind::File, std::move(file), true};
  }
  static Redirect truncate(std::filesystem::path file) {
    return {Kind::File, std::move(file), false};
  }
  static Redirect same_as_out() { return {Kind::SameAsOut, {}, true}; }
  static Redirect descriptor(const UniqueFd& open_file) {
    return {Kind::Descriptor, {}, true, open_file.get()};
  }
};

struct SpawnRequest {
  std::filesystem::path program;      // a path to the executable; never looked up on PATH
  std::vector<std::string> args;      // the arguments after the program name
  std::filesystem::path working_dir;  // empty: our own current folder
  std::vector<EnvVar> env;            // applied in order on top of our own environment
  Redirect in;                        // Null or Descriptor (a file the caller opened for reading)
  Redirect out;
  Redirect err;
};

// How a child ended.
struct ExitStatus {
  int code = 0;    // the exit code when it exited
  int signal = 0;  // the signal that ended it, 0 when it exited by itself

  bool success() const { return signal == 0 && code == 0; }
  // The shell's convention: the exit code, or 128 + the signal number.
  int shell_code() const { return signal != 0 ? 128 + signal : code; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A started child. Move-only; one owner uses it at a time.
//
// Status queries do not reap: an ended child stays a zombie while its Child exists, which keeps
// its process id (and so its process group id) reserved; the group can then still be signalled
// safely, for example when the leader has ended but programs it started live on. `wait` reaps;
// after that no signal is sent anymore.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool valid() const { return m_pid > 0; }
  int pid() const { return m_pid; }
  // Whether it has been reaped (by `wait`, or by someone else as a status query found out).
  bool reaped() const { return m_reaped; }

  // The read ends of the pipes asked for with Redirect::pipe() (once each; empty otherwise).
  UniqueFd take_stdout() { return std::move(m_stdout); }
  UniqueFd take_stderr() { return std::move(m_stderr); }

  // None while it runs.
  SysResult<std::optional<ExitStatus>> try_wait();
  // Blocks until it ends or the deadline passes (none: still running at the deadline).
  SysResult<std::optional<ExitStatus>> wait_until(std::chrono::steady_clock::time_point deadline);
  SysResult<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit) {
    return wait_until(std::chrono::steady_clock::now() + limit);
  }
  // Blocks until it ends and reaps it.
  SysResult<ExitStatus> wait();

  // Sends a signal to the child alone. Does nothing once it has been reaped.
  void signal(int signo);
  // Sends a signal to every process of the child's group: the child and whatever it started that
  // did not leave the group. Does nothing once the child has been reaped.
  void kill_group(int signo = SIGKILL);

  // Gives up the handle: the child keeps running and is reaped in the background when it ends.
  void release();

 private:
  friend SysResult<Child> spawn(const SpawnRequest& request);

  SysResult<std::optional<ExitStatus>> peek(bool block);

  int m_pid = -1;
  UniqueFd m_pidfd;
  bool m_reaped = false;
  std::optional<ExitStatus> m_status;
  UniqueFd m_stdout;
  UniqueFd m_stderr;
};

SysResult<Child> spawn(const SpawnRequest& request);

// A standard input that holds `text` and then ends: a pipe with the text written into it and its
// writing end closed; the reading end is handed to a child with Redirect::descriptor. Meant for a
// short text, a secret say, that must not go on a command line (any account can read those): the
// whole text has to fit in the pipe before the child reads, or the call fails with E2BIG.
SysResult<UniqueFd> input_pipe(std::string_view text);

// A process found in the process table, by the program it was seen running.
struct ProcessRef {
  int pid = 0;
  std::filesystem::path exe;
};

// Processes that are not (or no longer) held as a Child, watched until they end. Each is pinned
// when the watch is made, and only while it still runs the program it was seen with (its id may
// have been reused since the table was read); processes gone by then are passed over.
class ProcessWatch {
 public:
  explicit ProcessWatch(std::span<const ProcessRef> targets);
  ProcessWatch(ProcessWatch&&) noexcept = default;
  ProcessWatch& operator=(ProcessWatch&&) noexcept = default;

  // How many processes are watched and have not been seen to end.
  std::size_t running() const { return m_fds.size(); }
  // Blocks until every watched process has ended (true; at once when none is watched) or the
  // deadline passes (false). Wakes as each one ends; nothing is polled.
  bool wait_until_ended(std::chrono::steady_clock::time_point deadline);
  // Sends SIGKILL to every watched process that has not ended; answers how many were signalled.
  std::size_t kill();

 private:
  std::vector<UniqueFd> m_fds;
};

// Kills processes that are not (or no longer) held as a Child: each gets SIGKILL only while it
// still runs the program it was seen with (its id may have been reused since the table was
// read), then the call waits up to `limit` for all of them to end. Processes that are gone
// already are passed over. Answers how many were signalled.
std::size_t kill_processes(std::span<const ProcessRef> targets, std::chrono::milliseconds limit);

// Ends the child and everything it started: the processes below it in the parent links of /proc
// are noted first (a process whose parent has ended is no longer linked to the tree), then the
// child's group gets SIGKILL and the noted ones that left the group are killed by kill_processes.
// Another round follows while a round notes processes not seen before (three rounds at most).
// With `reap` the child is then waited for and reaped (SIGKILL cannot be refused, so this is
// short); without, the call returns at once and the child is reaped when its Child is dropped.
// Does nothing to a child that was reaped already: its id may belong to another process by now.
void kill_process_tree(Child& child, bool reap = true);

// The environment a child of `request` receives: `base` ("NAME=value" entries) with the changes
// applied in order; a changed name keeps no earlier entry.
std::vector<std::string> child_environment(const std::vector<std::string>& base,
                                           const std::vector<EnvVar>& changes);

// Sets `name` to `value` for the libraries this program loads, unless the user has set it (then
// the user's value stays, for us and for our children). A variable set here is this program's
// alone: `spawn` leaves it out of every child's environment (a request may still set it), so the
// browser, the editor, the terminal and the servers started from here see the environment the
// user gave. Changing the environment is unsafe while other threads read it: call this before
// any thread starts.
void set_own_environment(const std::string& name, const std::string& value);
// The names set_own_environment set, for the other ways this program starts programs (the
// desktop's application launch).
std::vector<std::string> own_environment_names();

}  // namespace velnar::platform
