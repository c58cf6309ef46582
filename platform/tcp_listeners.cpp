#include "platform/tcp_listeners.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/fd.hpp"
#include "platform/procfs.hpp"

namespace velnar::platform {

namespace {

// The whole table; a missing file (no IPv6) reads as empty.
SysResult<std::string> read_table(const char* path) {
  auto text = read_file(path);
  if (!text && text.error() == std::errc::no_such_file_or_directory) return std::string();
  return text;
}

bool parse_pid(std::string_view name, int& pid) {
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return ec == std::errc() && end == name.data() + name.size() && pid > 0;
}

// Adds the holders of the wanted sockets. Processes whose descriptors we may not read, or that
// end while we look, are passed over.
void find_holders(std::unordered_map<std::uint64_t, std::vector<int>>& holders) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = ::readdir(proc)) {
    int pid = 0;
    if (!parse_pid(entry->d_name, pid)) continue;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char link[64];
      const std::string path = fd_dir + "/" + fd->d_name;
      const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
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
  ::closedir(proc);
}

}  // namespace

SysResult<std::vector<TcpListener>> tcp_listeners(std::optional<std::uint16_t> port) {
  std::vector<TcpListener> listeners;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const auto table = read_table(path);
    if (!table) return std::unexpected(table.error());
    for (const ListenRow& row : parse_listen_rows(*table)) {
      if (!port || row.port == *port) listeners.push_back({row.port, row.inode, {}});
    }
  }
  if (listeners.empty()) return listeners;

  std::unordered_map<std::uint64_t, std::vector<int>> holders;
  for (const TcpListener& listener : listeners)
    holders[listener.inode];
  find_holders(holders);
  for (TcpListener& listener : listeners) {
    listener.pids = holders[listener.inode];
    std::sort(listener.pids.begin(), listener.pids.end());
    listener.pids.erase(std::unique(listener.pids.begin(), listener.pids.end()),
                        listener.pids.end());
  }
  return listeners;
}

}  // namespace velnar::platform
