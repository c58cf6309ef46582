#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/process_table.hpp"
#include "platform/procfs.hpp"

extern char** environ;  // NOLINT: the process environment, as POSIX declares it

namespace velnar::platform {

namespace {

// Reaps children whose Child was dropped while they still ran. One thread waits on the pidfds of
// all of them (plus an eventfd to learn of new ones) and reaps each as it ends. The object is
// never destroyed: children may be handed over up to the very end of the process.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* const reaper = new Reaper();
    return *reaper;
  }

  void adopt(int pid, UniqueFd pidfd) {
    {
      std::lock_guard lock(m_mutex);
      m_children.push_back({pid, std::move(pidfd)});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wake.get(), &one, sizeof one);
  }

 private:
  struct Adopted {
    int pid;
    UniqueFd pidfd;
  };

  Reaper() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_wake) return;  // no reaper: dropped children become zombies until we exit
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<int> pids;
    while (true) {
      fds.assign(1, pollfd{m_wake.get(), POLLIN, 0});
      pids.assign(1, 0);
      {
        std::lock_guard lock(m_mutex);
        for (const Adopted& child : m_children) {
          fds.push_back(pollfd{child.pidfd.get(), POLLIN, 0});
          pids.push_back(child.pid);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(m_wake.get(), &count, sizeof count);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        while (::waitpid(pids[i], nullptr, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(m_mutex);
        std::erase_if(m_children, [&](const Adopted& c) { return c.pid == pids[i]; });
      }
    }
  }

  std::mutex m_mutex;
  std::vector<Adopted> m_children;
  UniqueFd m_wake;
};

// Called through syscall(): the C library's own declarations of these lack C linkage in C++.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int pidfd, int signo) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0));
}

ExitStatus decode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {info.si_status, 0};
  return {0, info.si_status};  // CLD_KILLED, CLD_DUMPED
}

ExitStatus decode_wait_status(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  return {0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// posix_spawn's file actions and attributes, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Prepares one output stream (1 or 2). Descriptors the child needs are kept in `keep` until the
// spawn is done; the read end of a pipe goes to `read_end`.
int plan_output(SpawnSetup& setup, const Redirect& redirect, int target, UniqueFd& keep,
                UniqueFd& read_end) {
  switch (redirect.kind) {
    case Redirect::Kind::Null:
      return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    case Redirect::Kind::SameAsOut:
      if (target != STDERR_FILENO) return EINVAL;
      return posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    case Redirect::Kind::File: {
      const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (redirect.append ? O_APPEND : O_TRUNC);
      keep.reset(::open(redirect.path.c_str(), flags, 0644));
      if (!keep) return errno;
      return posix_spawn_file_actions_adddup2(&setup.actions, keep.get(), target);
    }
    case Redirect::Kind::Descriptor:
      if (redirect.fd < 0) return EBADF;
      return posix_spawn_file_actions_adddup2(&setup.actions, redirect.fd, target);
    case Redirect::Kind::Pipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
      read_end.reset(ends[0]);
      keep.reset(ends[1]);
      return posix_spawn_file_actions_adddup2(&setup.actions, keep.get(), target);
    }
  }
  return EINVAL;
}

bool valid_env_name(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct OwnEnvironment {
  std::mutex mutex;
  std::vector<std::string> names;
};

OwnEnvironment& own_environment() {
  static OwnEnvironment* const own = new OwnEnvironment();
  return *own;
}

}  // namespace

void set_own_environment(const std::string& name, const std::string& value) {
  if (::getenv(name.c_str()) != nullptr) return;
  if (::setenv(name.c_str(), value.c_str(), 0) != 0) return;
  OwnEnvironment& own = own_environment();
  std::lock_guard lock(own.mutex);
  own.names.push_back(name);
}

std::vector<std::string> own_environment_names() {
  OwnEnvironment& own = own_environment();
  std::lock_guard lock(own.mutex);
  return own.names;
}

std::vector<std::string> child_environment(const std::vector<std::string>& base,
                                           const std::vector<EnvVar>& changes) {
  std::vector<std::string> env = base;
  for (const EnvVar& change : changes) {
    const std::string prefix = change.name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) env.push_back(prefix + *change.value);
  }
  return env;
}

SysResult<Child> spawn(const SpawnRequest& request) {
  const bool input_ok = request.in.kind == Redirect::Kind::Null ||
                        (request.in.kind == Redirect::Kind::Descriptor && request.in.fd >= 0);
  if (request.program.empty() || request.out.kind == Redirect::Kind::SameAsOut || !input_ok) {
    return std::unexpected(errno_code(EINVAL));
  }
  for (const EnvVar& change : request.env) {
    if (!valid_env_name(change.name)) return std::unexpected(errno_code(EINVAL));
  }

  std::vector<std::string> argv_text;
  argv_text.reserve(request.args.size() + 1);
  argv_text.push_back(request.program.string());
  argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> base_env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    base_env.emplace_back(*entry);
  }
  std::vector<EnvVar> changes;
  for (std::string& name : own_environment_names())
    changes.push_back({std::move(name), std::nullopt});
  changes.insert(changes.end(), request.env.begin(), request.env.end());
  std::vector<std::string> env_text = child_environment(base_env, changes);
  std::vector<char*> envp;
  for (std::string& entry : env_text)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  Child child;
  UniqueFd out_keep, err_keep;
  int rc = 0;
  if (request.in.kind == Redirect::Kind::Descriptor && request.in.fd >= 0) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, request.in.fd, STDIN_FILENO);
  } else {
    rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = plan_output(setup, request.out, STDOUT_FILENO, out_keep, child.m_stdout);
  if (rc == 0) rc = plan_output(setup, request.err, STDERR_FILENO, err_keep, child.m_stderr);
  if (rc == 0 && !request.working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir.c_str());
  }
  // Whatever a library or another thread opened without close-on-exec stays with us.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc != 0) return std::unexpected(errno_code(rc));

  // glibc reports a failed exec (and a failed chdir) as the result of posix_spawn and reaps the
  // failed child itself.
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, argv_text.front().c_str(), &setup.actions, &setup.attr, argv.data(),
                     envp.data());
  if (rc != 0) return std::unexpected(errno_code(rc));

  // The child is ours and not reaped, so its id cannot have been reused yet.
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_code(error));
  }
  child.m_pid = pid;
  child.m_pidfd.reset(pidfd);  // pidfds are always close-on-exec
  return child;
}

SysResult<UniqueFd> input_pipe(std::string_view text) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
  UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  // Nobody reads while it is written: a text larger than the pipe would block for ever.
  int capacity = ::fcntl(write_end.get(), F_GETPIPE_SZ);
  if (capacity >= 0 && text.size() > static_cast<std::size_t>(capacity) &&
      text.size() <= static_cast<std::size_t>(INT_MAX)) {
    capacity = ::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(text.size()));
  }
  if (capacity < 0 || text.size() > static_cast<std::size_t>(capacity)) {
    return std::unexpected(errno_code(E2BIG));
  }
  if (auto written = write_all(write_end, text); !written) {
    return std::unexpected(written.error());
  }
  return read_end;
}

Child::~Child() {
  release();
}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::move(other.m_pidfd)),
      m_reaped(other.m_reaped),
      m_status(other.m_status),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    m_pid = std::exchange(other.m_pid, -1);
    m_pidfd = std::move(other.m_pidfd);
    m_reaped = other.m_reaped;
    m_status = other.m_status;
    m_stdout = std::move(other.m_stdout);
    m_stderr = std::move(other.m_stderr);
  }
  return *this;
}

void Child::release() {
  m_stdout.reset();
  m_stderr.reset();
  if (m_pid > 0 && !m_reaped) {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0) Reaper::instance().adopt(m_pid, std::move(m_pidfd));
  }
  m_pid = -1;
  m_pidfd.reset();
  m_reaped = false;
  m_status.reset();
}

SysResult<std::optional<ExitStatus>> Child::peek(bool block) {
  if (m_pid <= 0) return std::unexpected(errno_code(ECHILD));
  if (m_status) return m_status;
  siginfo_t info{};
  const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, options) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    if (error == ECHILD) m_reaped = true;  // someone else reaped it: never signal it again
    return std::unexpected(errno_code(error));
  }
  if (info.si_pid == 0) return std::nullopt;
  m_status = decode(info);
  return m_status;
}

SysResult<std::optional<ExitStatus>> Child::try_wait() {
  return peek(false);
}

SysResult<std::optional<ExitStatus>> Child::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto status = peek(false);
    if (!status || *status) return status;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{m_pidfd.get(), POLLIN, 0};
    const int timeout = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    if (::poll(&fd, 1, timeout) < 0 && errno != EINTR) {
      return std::unexpected(errno_code(errno));
    }
  }
}

SysResult<ExitStatus> Child::wait() {
  if (m_pid <= 0) return std::unexpected(errno_code(ECHILD));
  if (!m_reaped) {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      m_reaped = true;
      m_pidfd.reset();
      if (m_status) return *m_status;
      return std::unexpected(errno_code(error));
    }
    m_reaped = true;
    m_pidfd.reset();
    if (!m_status) m_status = decode_wait_status(status);
  }
  return *m_status;
}

void Child::signal(int signo) {
  if (m_pid > 0 && !m_reaped) pidfd_send_signal(m_pidfd.get(), signo);
}

void Child::kill_group(int signo) {
  // Until the leader is reaped its id is reserved, so the group id names only its group.
  if (m_pid > 0 && !m_reaped) ::kill(-m_pid, signo);
}

ProcessWatch::ProcessWatch(std::span<const ProcessRef> targets) {
  // A pidfd pins the process: once it is open, the id can no longer pass to another process, so
  // the program check below and everything done through the pidfd concern the same process.
  for (const ProcessRef& target : targets) {
    UniqueFd pidfd(pidfd_open(target.pid));
    if (!pidfd) continue;
    char link[PATH_MAX];
    const std::string exe_link = "/proc/" + std::to_string(target.pid) + "/exe";
    const ssize_t n = ::readlink(exe_link.c_str(), link, sizeof link);
    if (n <= 0 ||
        exe_link_path(std::string_view(link, static_cast<std::size_t>(n))) != target.exe.native()) {
      continue;
    }
    m_fds.push_back(std::move(pidfd));
  }
}

bool ProcessWatch::wait_until_ended(std::chrono::steady_clock::time_point deadline) {
  // A pidfd reads as ready once its process has ended.
  while (!m_fds.empty()) {
    std::vector<pollfd> waiting;
    for (const UniqueFd& fd : m_fds)
      waiting.push_back(pollfd{fd.get(), POLLIN, 0});
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(waiting.data(), waiting.size(),
                             static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno != EINTR) return false;
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (waiting[i].revents != 0) m_fds.erase(m_fds.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!m_fds.empty() && left.count() <= 0) return false;
  }
  return true;
}

std::size_t ProcessWatch::kill() {
  std::size_t signalled = 0;
  std::erase_if(m_fds, [&](const UniqueFd& fd) {
    if (pidfd_send_signal(fd.get(), SIGKILL) == 0) {
      ++signalled;
      return false;
    }
    return true;  // ended already (ESRCH)
  });
  return signalled;
}

std::size_t kill_processes(std::span<const ProcessRef> targets, std::chrono::milliseconds limit) {
  ProcessWatch watch(targets);
  const std::size_t signalled = watch.kill();
  (void)watch.wait_until_ended(std::chrono::steady_clock::now() + limit);
  return signalled;
}

void kill_process_tree(Child& child, bool reap) {
  // The status query notices a child that someone else reaped; its id may be another process's now.
  [[maybe_unused]] const auto status = child.try_wait();
  if (!child.valid() || child.reaped()) return;
  constexpr int kRounds = 3;
  constexpr std::chrono::seconds kKillWait{2};
  std::set<int> seen;
  for (int round = 0; round < kRounds; ++round) {
    // Noted before the kill: once a parent has ended, its children hang below another process.
    const std::vector<TreeMember> members = read_descendants(child.pid());
    bool fresh = false;
    std::vector<ProcessRef> outside;
    for (const TreeMember& member : members) {
      fresh = seen.insert(member.pid).second || fresh;
      if (member.group != child.pid() && !member.exe.empty()) {
        outside.push_back({member.pid, member.exe});
      }
    }
    child.kill_group(SIGKILL);
    kill_processes(outside, reap ? kKillWait : std::chrono::milliseconds(0));
    if (!fresh) break;
  }
  if (reap) [[maybe_unused]]
    const auto ended = child.wait();
}

}  // namespace velnar::platform
