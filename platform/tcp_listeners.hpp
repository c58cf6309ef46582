#pragma once
// The machine's listening TCP sockets with the processes that hold them: /proc/net/tcp and tcp6
// give the sockets, the descriptors under /proc/<pid>/fd say which processes hold each one.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sys_result.hpp"

namespace velnar::platform {

struct TcpListener {
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
  // Every process holding the socket, ascending (a server's workers often share their master's
  // socket). Empty when no holder can be seen: we may not look into another user's processes.
  std::vector<int> pids;
};

// Every listening socket, IPv4 first, then IPv6, whatever its local address; with a port, only
// the sockets on that port. Fails only when a socket table cannot be read (a machine without
// IPv6 simply has no tcp6 rows).
SysResult<std::vector<TcpListener>> tcp_listeners(std::optional<std::uint16_t> port = {});

}  // namespace velnar::platform
