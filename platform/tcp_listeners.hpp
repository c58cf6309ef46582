#pragma once
// The machine's listening TCP sockets with the processes that hold them: /proc/net/tcp and tcp6
// give the sockets, the descriptors under /proc/<pid>/fd say which processes hold each one.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/sys_result.hpp"

namespace velnar::platform {

struct TcpListener {
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;  // the user the socket belongs to
  // Every process holding the socket, ascending (a server's workers often share their master's
  // socket). Empty when no holder can be seen: we may not look into another user's processes.
  // A socket of this very user whose holders hide their descriptors (they hold a capability this
  // process lacks, as the home's nginx does once it may bind the low ports) lists the processes of
  // this user that hide theirs: the kernel tells no more.
  std::vector<int> pids;
};

// Every listening socket, IPv4 first, then IPv6, whatever its local address. The sockets come
// from the kernel's socket diagnostics (netlink), which walk only the listening sockets; where the
// kernel does not offer them, from /proc/net/tcp and tcp6. Fails only when the sockets cannot be
// listed (a machine without IPv6 simply has none of that family). When there is a listener, every
// process's descriptors are walked once to find the holders: one look costs the same for one port
// as for all of them.
SysResult<std::vector<TcpListener>> tcp_listeners();
// Ports from `first` to `last`, both included.
struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
};

// The same, only for the sockets on ports within these ranges; with none of them listened on, the
// descriptors are not walked at all. The descriptors of `likely_holders` (a server just started,
// waited for until it listens) are looked at first; when each socket is held by one of them, no
// other process is looked at, and `pids` then names only those holders.
SysResult<std::vector<TcpListener>> tcp_listeners(std::span<const PortRange> ranges,
                                                  std::span<const int> likely_holders = {});

// How many looks at the listening sockets this process has taken (calls of tcp_listeners): an
// operation that passes one look down to its steps takes one.
std::uint64_t listener_looks();

}  // namespace velnar::platform
