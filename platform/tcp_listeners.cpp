#include "platform/tcp_listeners.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/fd.hpp"
#include "platform/process_table.hpp"
#include "platform/procfs.hpp"

namespace velnar::platform {

namespace {

// The kernel's number of the LISTEN state (include/net/tcp_states.h).
constexpr unsigned kTcpListen = 10;

std::atomic<std::uint64_t> g_looks{0};

// Every listening socket of one address family through the kernel's socket diagnostics, which
// walk only the table of listening sockets. /proc/net/tcp lists every socket of the machine,
// established ones included, and on a large host a single read of it costs milliseconds. None
// when the kernel offers no such interface (then the /proc tables serve). One diagnostics socket
// serves both families of a look; each request carries its family as its sequence number, so an
// answer left over from the other one is never taken for this one's.
std::optional<SysResult<std::vector<ListenRow>>> diag_listen_rows(const UniqueFd& sock,
                                                                  int family) {
  if (!sock) return std::nullopt;
  const auto sequence = static_cast<std::uint32_t>(family);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1u << kTcpListen;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return std::nullopt;
  }

  std::vector<ListenRow> rows;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t received = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return SysResult<std::vector<ListenRow>>(std::unexpected(errno_code(errno)));
    }
    if (received == 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(received);
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      if (header->nlmsg_len < sizeof(nlmsghdr) || offset + header->nlmsg_len > size) break;
      if (header->nlmsg_seq != sequence) {
        offset += NLMSG_ALIGN(header->nlmsg_len);
        continue;
      }
      if (header->nlmsg_type == NLMSG_DONE) return rows;
      // The family or the protocol is not served (no inet_diag in this kernel).
      if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* socket =
            reinterpret_cast<const inet_diag_msg*>(buffer + offset + NLMSG_LENGTH(0));
        if (socket->idiag_state == kTcpListen) {
          rows.push_back({ntohs(socket->id.idiag_sport), socket->idiag_inode, socket->idiag_uid});
        }
      }
      offset += NLMSG_ALIGN(header->nlmsg_len);
    }
  }
}

// The whole table; a missing file (no IPv6) reads as empty.
SysResult<std::string> read_table(const char* path) {
  auto text = read_file(path);
  if (!text && text.error() == std::errc::no_such_file_or_directory) return std::string();
  return text;
}

SysResult<std::vector<ListenRow>> listen_rows(const UniqueFd& diag, int family,
                                              const char* table_path) {
  if (auto rows = diag_listen_rows(diag, family)) return std::move(*rows);
  const auto table = read_table(table_path);
  if (!table) return std::unexpected(table.error());
  return parse_listen_rows(*table);
}

bool parse_number(std::string_view name, int& number) {
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  return ec == std::errc() && end == name.data() + name.size() && number >= 0;
}

bool parse_pid(std::string_view name, int& pid) {
  return parse_number(name, pid) && pid > 0;
}

using Holders = std::unordered_map<std::uint64_t, std::vector<int>>;

// One descriptor of a process: (pid, descriptor number).
struct Descriptor {
  int pid = 0;
  int fd = 0;
};
// The descriptors that hold each socket, by the socket's inode.
using Holdings = std::unordered_map<std::uint64_t, std::vector<Descriptor>>;

// Adds the process's descriptors that hold sockets of `holdings` to them. A process whose
// descriptors we may not read, or that ends while we look, is passed over.
void scan_process(int proc_fd, int pid, Holdings& holdings) {
  const std::string fd_dir = std::to_string(pid) + "/fd";
  const int fds_fd = ::openat(proc_fd, fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds_fd < 0) return;
  DIR* fds = ::fdopendir(fds_fd);
  if (fds == nullptr) {
    ::close(fds_fd);
    return;
  }
  // Relative to the open folder: no path to build or resolve for each descriptor.
  while (const dirent* fd = ::readdir(fds)) {
    int number = 0;
    if (!parse_number(fd->d_name, number)) continue;
    char link[64];
    const ssize_t n = ::readlinkat(fds_fd, fd->d_name, link, sizeof link);
    if (n <= 0) continue;
    const auto inode = parse_socket_link(std::string_view(link, static_cast<std::size_t>(n)));
    if (!inode) continue;
    const auto it = holdings.find(*inode);
    if (it != holdings.end()) it->second.push_back({pid, number});
  }
  ::closedir(fds);
}

// Whether the descriptor still holds the socket: its link names the same inode.
bool still_holds(const Descriptor& held, std::uint64_t inode) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd/%d", held.pid, held.fd);
  char link[64];
  const ssize_t n = ::readlink(path, link, sizeof link);
  return n > 0 && parse_socket_link(std::string_view(link, static_cast<std::size_t>(n))) == inode;
}

// The processes running now, ascending.
std::vector<int> running_pids(DIR* proc) {
  std::vector<int> pids;
  ::rewinddir(proc);
  while (const dirent* entry = ::readdir(proc)) {
    int pid = 0;
    if (parse_pid(entry->d_name, pid)) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Which descriptors held the listening sockets at the last look. Walking every process's
// descriptors is the dear part of a look (thousands of links on a desktop), and the looks come
// every few seconds while the holders rarely change: a later look checks the descriptors it knows
// and walks only the processes that began since. A whole walk comes again for a socket the last
// one did not know, for a socket whose every known holder let go of it, and after a minute (a
// socket handed to a process that was already running is seen then).
class HolderMemory {
 public:
  // The holders of every socket of `wanted` (all of them listening now, inodes of `listening`).
  Holders holders(std::span<const std::uint64_t> wanted, std::span<const std::uint64_t> listening) {
    std::lock_guard lock(m_mutex);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return {};
    const int proc_fd = ::dirfd(proc);
    const std::vector<int> pids = running_pids(proc);
    if (!m_walked || Clock::now() - *m_walked >= kWholeWalkEvery ||
        !follow(wanted, pids, proc_fd)) {
      m_holdings.clear();
      for (const std::uint64_t inode : listening)
        m_holdings[inode];
      for (const int pid : pids)
        scan_process(proc_fd, pid, m_holdings);
      m_walked = Clock::now();
    }
    ::closedir(proc);
    m_pids = pids;

    Holders found;
    for (const std::uint64_t inode : wanted) {
      std::vector<int>& holders = found[inode];
      for (const Descriptor& d : m_holdings[inode])
        holders.push_back(d.pid);
    }
    return found;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWholeWalkEvery{60};

  // Brings the known holdings up to date without a whole walk: the descriptors still holding
  // their sockets, and those of the processes that began since. False when that cannot answer
  // for `wanted`.
  bool follow(std::span<const std::uint64_t> wanted, const std::vector<int>& pids, int proc_fd) {
    const bool known = std::all_of(wanted.begin(), wanted.end(),
                                   [&](std::uint64_t inode) { return m_holdings.contains(inode); });
    if (!known) return false;
    // Only the wanted sockets' descriptors are checked; the others are when a look wants them.
    std::vector<std::uint64_t> held_before;
    for (const std::uint64_t inode : wanted) {
      std::vector<Descriptor>& held = m_holdings[inode];
      if (!held.empty()) held_before.push_back(inode);
      std::erase_if(held, [&](const Descriptor& d) {
        return !std::binary_search(pids.begin(), pids.end(), d.pid) || !still_holds(d, inode);
      });
    }
    std::vector<int> started;
    std::set_difference(pids.begin(), pids.end(), m_pids.begin(), m_pids.end(),
                        std::back_inserter(started));
    for (const int pid : started)
      scan_process(proc_fd, pid, m_holdings);
    return std::none_of(held_before.begin(), held_before.end(),
                        [&](std::uint64_t inode) { return m_holdings[inode].empty(); });
  }

  std::mutex m_mutex;
  std::optional<Clock::time_point> m_walked;  // the last whole walk
  std::vector<int> m_pids;                    // the processes at the last look, ascending
  Holdings m_holdings;                        // of every socket listening at the last walk
};

HolderMemory g_holders;

// The holders of the wanted sockets among the likely processes alone, when each socket is held by
// one of them.
std::optional<Holders> likely_holders(std::span<const std::uint64_t> wanted,
                                      std::span<const int> likely) {
  if (likely.empty()) return std::nullopt;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  Holdings holdings;
  for (const std::uint64_t inode : wanted)
    holdings[inode];
  for (const int pid : likely)
    scan_process(::dirfd(proc), pid, holdings);
  ::closedir(proc);
  Holders found;
  for (const auto& [inode, held] : holdings) {
    if (held.empty()) return std::nullopt;
    for (const Descriptor& d : held)
      found[inode].push_back(d.pid);
  }
  return found;
}

// The processes of this user that hide their descriptors from us (hides_from_own_user).
std::vector<int> hidden_own_processes() {
  std::vector<int> hidden;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return hidden;
  while (const dirent* entry = ::readdir(proc)) {
    int pid = 0;
    if (parse_pid(entry->d_name, pid) && hides_from_own_user(pid)) hidden.push_back(pid);
  }
  ::closedir(proc);
  return hidden;
}

// `wanted` null: every port.
SysResult<std::vector<TcpListener>> read_listeners(const std::span<const PortRange>* wanted,
                                                   std::span<const int> likely) {
  g_looks.fetch_add(1, std::memory_order_relaxed);
  std::vector<TcpListener> listeners;
  std::vector<std::uint64_t> listening;  // every listening socket's inode
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  for (const auto& [family, path] :
       {std::pair{AF_INET, "/proc/net/tcp"}, std::pair{AF_INET6, "/proc/net/tcp6"}}) {
    const auto rows = listen_rows(diag, family, path);
    if (!rows) return std::unexpected(rows.error());
    for (const ListenRow& row : *rows) {
      listening.push_back(row.inode);
      if (wanted == nullptr ||
          std::any_of(wanted->begin(), wanted->end(), [&](const PortRange& range) {
            return row.port >= range.first && row.port <= range.last;
          })) {
        listeners.push_back({row.port, row.inode, row.uid, {}});
      }
    }
  }
  if (listeners.empty()) return listeners;

  std::vector<std::uint64_t> wanted_inodes;
  for (const TcpListener& listener : listeners)
    wanted_inodes.push_back(listener.inode);
  std::optional<Holders> found = likely_holders(wanted_inodes, likely);
  if (!found) found = g_holders.holders(wanted_inodes, listening);
  Holders& holders = *found;
  // Only when a socket of ours has no holder in sight: one more walk of the processes.
  std::optional<std::vector<int>> hidden;
  for (TcpListener& listener : listeners) {
    listener.pids = holders[listener.inode];
    if (listener.pids.empty() && listener.uid == ::geteuid() && ::geteuid() != 0) {
      if (!hidden) hidden = hidden_own_processes();
      listener.pids = *hidden;
    }
    std::sort(listener.pids.begin(), listener.pids.end());
    listener.pids.erase(std::unique(listener.pids.begin(), listener.pids.end()),
                        listener.pids.end());
  }
  return listeners;
}

}  // namespace

SysResult<std::vector<TcpListener>> tcp_listeners() {
  return read_listeners(nullptr, {});
}

SysResult<std::vector<TcpListener>> tcp_listeners(std::span<const PortRange> ranges,
                                                  std::span<const int> likely_holders) {
  return read_listeners(&ranges, likely_holders);
}

std::uint64_t listener_looks() {
  return g_looks.load(std::memory_order_relaxed);
}

}  // namespace velnar::platform
