#include "tests/support/processes.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "platform/procfs.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

namespace fs = std::filesystem;

namespace {

int bind_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Test programs run side by side, and a port picked as free stays free only until its server
// starts. Each picked port is therefore reserved for the rest of the picking process's life by a
// lock on a file named after it, so a program picking at the same moment takes another one. The
// lock goes with the process (the descriptor is not inherited by the servers it starts).
class PortReservation {
 public:
  // Without `wait` a port another process holds is taken; with it the call waits until that
  // process lets go (it ends).
  explicit PortReservation(std::uint16_t port, bool wait = false) : m_port(port) {
    if (kept_here(port)) {
      m_taken = !wait;
      return;
    }
    std::string path = "/tmp/velnar-test-port-";
    path += std::to_string(port);
    path += ".lock";
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Without the file the bind check alone decides, as it would without reservations.
    if (m_fd < 0) return;
    int locked = 0;
    do {
      locked = ::flock(m_fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      ::close(m_fd);
      m_fd = -1;
      m_taken = true;
    }
  }
  PortReservation(PortReservation&& other) noexcept
      : m_port(other.m_port),
        m_fd(std::exchange(other.m_fd, -1)),
        m_taken(other.m_taken) {}
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  PortReservation& operator=(PortReservation&&) = delete;
  ~PortReservation() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Another process holds it, or (when not waiting) this one did already.
  bool taken() const { return m_taken; }
  // Held until the process ends.
  void keep() {
    if (m_fd < 0) return;
    const std::lock_guard lock(kept_mutex());
    kept()[m_port] = std::exchange(m_fd, -1);
  }

 private:
  // The reservations this process keeps, by port. A second lock of the same file from this
  // process would wait for itself.
  static std::map<std::uint16_t, int>& kept() {
    static std::map<std::uint16_t, int> ports;
    return ports;
  }
  static std::mutex& kept_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static bool kept_here(std::uint16_t port) {
    const std::lock_guard lock(kept_mutex());
    return kept().contains(port);
  }

  std::uint16_t m_port = 0;
  int m_fd = -1;
  bool m_taken = false;
};

// The kernel's range for the local ports of outgoing connections. A port picked from it may be
// taken before its server starts, by any connection another test opens meanwhile (curl, a
// client of MariaDB, nginx to its PHP workers), and stays taken for a minute after it closes
// (TIME_WAIT), which no reservation can prevent.
std::pair<int, int> outgoing_ports() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  int high = 60999;
  if (!(in >> low >> high) || low > high) return {32768, 60999};
  return {low, high};
}

}  // namespace

bool port_bindable(std::uint16_t port) {
  const int fd = bind_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::uint16_t free_port() {
  return free_port_block(1);
}

std::uint16_t free_port_block(std::size_t count, std::uint16_t low, std::uint16_t high) {
  // The first ports of the blocks that lie in [low, high], outside the outgoing connections'
  // range when any does.
  const auto [out_low, out_high] = outgoing_ports();
  const int last = static_cast<int>(high) - static_cast<int>(count) + 1;
  std::vector<std::pair<int, int>> bases;
  if (low < out_low) bases.emplace_back(low, std::min(last, out_low - static_cast<int>(count)));
  if (last > out_high) bases.emplace_back(std::max<int>(low, out_high + 1), last);
  std::erase_if(bases, [](const auto& span) { return span.first > span.second; });
  if (bases.empty()) bases.emplace_back(low, last);
  int choices = 0;
  for (const auto& [first, end] : bases)
    choices += end - first + 1;
  if (choices <= 0) throw std::runtime_error("no block of ports fits the range");

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(0, choices - 1);
  // Tests that share a narrow range (the PHP pools' 200 ports) wait for each other: a block
  // reserved by a test that is still running comes free when that test ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0 && attempt % 200 == 0) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int index = pick(random);
    int base = 0;
    for (const auto& [first, end] : bases) {
      if (index <= end - first) {
        base = first + index;
        break;
      }
      index -= end - first + 1;
    }
    std::vector<PortReservation> block;
    bool all = true;
    for (std::size_t i = 0; i < count && all; ++i) {
      const auto port = static_cast<std::uint16_t>(base + static_cast<int>(i));
      block.emplace_back(port);
      all = !block.back().taken() && port_bindable(port);
    }
    if (!all) continue;
    for (PortReservation& reservation : block) {
      reservation.keep();
    }
    return static_cast<std::uint16_t>(base);
  }
  throw std::runtime_error("no free block of ports");
}

bool hold_free_block(std::uint16_t first, std::size_t count) {
  bool free = true;
  for (std::size_t i = 0; i < count; ++i) {
    const auto port = static_cast<std::uint16_t>(first + i);
    PortReservation reservation(port, true);
    free = free && port_bindable(port);
    reservation.keep();
  }
  return free;
}

fs::path helper_program(const std::string& name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

fs::path copy_program(const fs::path& program, const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path target = folder / program.filename();
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return target;
}

ListenerProcess::ListenerProcess(const fs::path& program, std::uint16_t port,
                                 std::vector<std::string> addresses) {
  platform::SpawnRequest request;
  request.program = program;
  request.args.push_back(std::to_string(port));
  request.args.insert(request.args.end(), addresses.begin(), addresses.end());
  request.out = platform::Redirect::pipe();
  auto child = platform::spawn(request);
  if (!child) {
    ADD_FAILURE() << "cannot start " << program << ": " << child.error().message();
    return;
  }
  m_child = std::move(*child);
  platform::UniqueFd out = m_child.take_stdout();
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out.get(), POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[128];
    const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!text.starts_with("listening ")) {
    ADD_FAILURE() << program << " did not listen on port " << port;
    return;
  }
  m_port = static_cast<std::uint16_t>(std::stoi(text.substr(10)));
}

ListenerProcess::~ListenerProcess() {
  stop();
}

void ListenerProcess::stop() {
  if (!m_child.valid()) return;
  m_child.kill_group(SIGKILL);
  (void)m_child.wait();
  m_child = platform::Child();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

std::optional<platform::ProcStat> stat_of(const std::string& pid) {
  return platform::parse_proc_stat(read_file(fs::path("/proc") / pid / "stat"));
}

}  // namespace

bool process_group_alive(int pgid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = stat_of(name);
    if (stat && stat->group == pgid && stat->state != 'Z') return true;
  }
  return false;
}

bool process_running(int pid) {
  const auto stat = stat_of(std::to_string(pid));
  return stat && stat->state != 'Z';
}

namespace {

platform::SpawnRequest request_for(const std::vector<std::string>& argv, const EnvChanges& env) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  platform::SpawnRequest request;
  request.program = argv.front();
  request.args.assign(argv.begin() + 1, argv.end());
  for (const auto& [name, value] : env)
    request.env.push_back({name, value});
  return request;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const EnvChanges& env) {
  platform::SpawnRequest request = request_for(argv, env);
  request.out = platform::Redirect::pipe();
  request.err = platform::Redirect::same_as_out();
  auto child = platform::spawn(request);
  if (!child) throw std::runtime_error("cannot start " + argv.front() + ": " + child.error().message());
  RunResult result;
  result.output = platform::read_all(child->take_stdout()).value_or("");
  const auto status = child->wait();
  if (status) result.code = status->shell_code();
  return result;
}

Server::Server(const std::vector<std::string>& argv, const EnvChanges& env) {
  auto child = platform::spawn(request_for(argv, env));
  if (!child) throw std::runtime_error("cannot start " + argv.front() + ": " + child.error().message());
  m_child = std::move(*child);
}

Server::~Server() {
  if (!running()) return;
  m_child.signal(SIGTERM);
  (void)m_child.wait();
}

bool Server::running() {
  const auto status = m_child.try_wait();
  return status && !status->has_value();
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool wait_listening(std::uint16_t port, Server& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts(port)) return true;
    if (!server.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace velnar::test
