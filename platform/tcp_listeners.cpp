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
#include <climits>
#include <cstring>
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

bool parse_pid(std::string_view name, int& pid) {
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return ec == std::errc() && end == name.data() + name.size() && pid > 0;
}

using Holders = std::unordered_map<std::uint64_t, std::vector<int>>;

// Adds the process to the holders of the wanted sockets among its descriptors. A process whose
// descriptors we may not read, or that ends while we look, is passed over.
void scan_process(int proc_fd, int pid, Holders& holders) {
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
    if (fd->d_name[0] == '.') continue;
    char link[64];
    const ssize_t n = ::readlinkat(fds_fd, fd->d_name, link, sizeof link);
    if (n <= 0) continue;
    const auto inode = parse_socket_link(std::string_view(link, static_cast<std::size_t>(n)));
    if (!inode) continue;
    const auto it = holders.find(*inode);
    if (it != holders.end() && (it->second.empty() || it->second.back() != pid)) {
      it->second.push_back(pid);
    }
  }
  ::closedir(fds);
}

// The holders of the wanted sockets: the likely ones first, then, unless each socket has been
// found held by one of them, every process.
void find_holders(Holders& holders, std::span<const int> likely) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  const int proc_fd = ::dirfd(proc);
  for (const int pid : likely)
    scan_process(proc_fd, pid, holders);
  const bool all_found =
      !likely.empty() &&
      std::all_of(holders.begin(), holders.end(), [](const auto& h) { return !h.second.empty(); });
  if (!all_found) {
    while (const dirent* entry = ::readdir(proc)) {
      int pid = 0;
      if (parse_pid(entry->d_name, pid)) scan_process(proc_fd, pid, holders);
    }
  }
  ::closedir(proc);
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
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  for (const auto& [family, path] :
       {std::pair{AF_INET, "/proc/net/tcp"}, std::pair{AF_INET6, "/proc/net/tcp6"}}) {
    const auto rows = listen_rows(diag, family, path);
    if (!rows) return std::unexpected(rows.error());
    for (const ListenRow& row : *rows) {
      if (wanted == nullptr ||
          std::any_of(wanted->begin(), wanted->end(), [&](const PortRange& range) {
            return row.port >= range.first && row.port <= range.last;
          })) {
        listeners.push_back({row.port, row.inode, row.uid, {}});
      }
    }
  }
  if (listeners.empty()) return listeners;

  Holders holders;
  for (const TcpListener& listener : listeners)
    holders[listener.inode];
  find_holders(holders, likely);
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
