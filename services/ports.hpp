#pragma once
// Who listens on a port. The system never remembers which servers it started: whether nginx, a
// PHP worker or MariaDB runs, and whether something else blocks its port, is worked out afresh
// from the listening sockets, the processes that hold them, and a trial bind.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/path_text.hpp"
#include "app/sync.hpp"
#include "platform/process_table.hpp"
#include "platform/target.hpp"
#include "platform/tcp_listeners.hpp"

namespace velnar {

struct AppState;

// The kind of a process that listens on a port.
enum class OwnerKind : std::uint8_t {
  Velnar,   // one of ours: its executable lies inside the home folder
  HttpSys,  // process id 4 on Windows, the kernel's HTTP service
  Wamp,     // another local web stack, by its install folder
  Xampp,
  Laragon,
  Other,  // anything else, also a process whose executable cannot be read
};

template <>
struct EnumTexts<OwnerKind> {
  static constexpr EnumText<OwnerKind> values[] = {
      {"velnar", OwnerKind::Velnar}, {"httpSys", OwnerKind::HttpSys}, {"wamp", OwnerKind::Wamp},
      {"xampp", OwnerKind::Xampp},   {"laragon", OwnerKind::Laragon}, {"other", OwnerKind::Other}};
};

// On Linux we may not see which process holds another user's socket; such a listener is reported
// with this process id (and no name, no path, kind Other) rather than dropped.
inline constexpr std::uint32_t kUnknownPid = 0;

struct PortOwner {
  std::optional<std::string> name;  // image name; none when the process is not in the table
  std::optional<std::filesystem::path> exe;  // none when it cannot be read
  std::uint32_t pid = 0;
  OwnerKind kind = OwnerKind::Other;

  friend bool operator==(const PortOwner&, const PortOwner&) = default;
};

// {pid, name, exe, kind}; an absent name or path is null.
nlohmann::ordered_json serialize_port_owner(const PortOwner& owner);

// The kind of one listener. Whether it is ours (its program inside home) goes by the target's
// path rules (path_is_within). The stack rules match install folders as Windows writes them; on
// other systems the path is compared the same way after turning "/" into "\".
OwnerKind classify_owner(std::uint32_t pid, const std::optional<std::filesystem::path>& exe,
                         const std::filesystem::path& home,
                         platform::Target target = platform::kTarget);

// One owner per process id, in the order given. Refreshes the table for exactly these ids first;
// the caller holds the process table's lock.
std::vector<PortOwner> classify_owners(std::span<const std::uint32_t> pids,
                                       const std::filesystem::path& home,
                                       platform::ProcessTable& table);
// The same with the home resolved once, for a pass over several ports.
std::vector<PortOwner> classify_owners(std::span<const std::uint32_t> pids,
                                       const PathWithin& in_home, platform::ProcessTable& table);

// Port -> the ids of the processes listening on it, ascending, without repeats; kUnknownPid
// stands for listeners whose process cannot be seen.
using ListenerMap = std::map<std::uint16_t, std::vector<std::uint32_t>>;

// Every listening TCP socket of IPv4 and IPv6, whatever its local address. Internal "soket
// tablosu okunamadı: {}" when a socket table cannot be read.
[[nodiscard]] Result<ListenerMap> listening_ports();
// The same for the ports within these ranges only (`likely_holders` as for
// platform::tcp_listeners).
[[nodiscard]] Result<ListenerMap> listening_ports(std::span<const platform::PortRange> ranges,
                                                  std::span<const int> likely_holders = {});

// Whether a listening socket can be bound to 127.0.0.1 on the port. The trial socket reuses
// addresses: a worker killed a moment ago leaves its connections in TIME_WAIT, and without the
// option its port would read as taken for a minute.
bool is_port_free(std::uint16_t port);

// Whether that trial bind is refused for want of the right to bind the port (EACCES: a port below
// 1024 for an ordinary user on Linux). Such a port is not blocked by another program.
bool port_needs_privilege(std::uint16_t port);

using OwnersOf = std::function<Result<std::vector<PortOwner>>(std::uint16_t port)>;
using PortFreeTest = std::function<bool(std::uint16_t port)>;
using OwnerTest = std::function<bool(const PortOwner& owner)>;

// Whether a listener is one of our own processes.
bool is_own_process(const PortOwner& owner);

// Whether one of the ports, in order, has a listener that does not pass `usable` (by default: one
// that is not one of our processes), or has no listener and still cannot be bound. The first
// error of `owners_of` is returned.
[[nodiscard]] Result<bool> find_foreign_owner_with(std::span<const std::uint16_t> ports,
                                                   const OwnersOf& owners_of,
                                                   const PortFreeTest& is_free,
                                                   const OwnerTest& usable = is_own_process);

// PortInUse naming the first owner as "{name} (PID {pid})" ("?" for a missing name or an unseen
// process); success when there are no owners.
[[nodiscard]] Status port_conflict_error(std::uint16_t port, std::span<const PortOwner> owners);

// Exclusive use of the process table, or Internal "süreç bilgisi kilidi kullanılamıyor" when the
// lock is poisoned. Held for one refresh and scan, never across a wait.
using ProcsGuard = MutexGuard<platform::ProcessTable>;
[[nodiscard]] Result<ProcsGuard> procs_lock(AppState& state);

// Who listens on which port at one moment, every listener classified against the home folder.
// A look at the listeners reads the socket tables and walks every process's descriptors, so an
// operation takes one snapshot and passes it down to its steps; a step that must see the machine
// after the operation changed it (a kill, a start) takes a new one.
class PortSnapshot {
 public:
  PortSnapshot() = default;
  explicit PortSnapshot(std::map<std::uint16_t, std::vector<PortOwner>> owners)
      : m_owners(std::move(owners)) {}

  // The port's listeners; empty when none.
  std::span<const PortOwner> owners(std::uint16_t port) const;
  // Whether one of our own processes listens on the port.
  bool held_by_app(std::uint16_t port) const;

 private:
  std::map<std::uint16_t, std::vector<PortOwner>> m_owners;
};

// A snapshot of every listener, or of the listeners on these ports or ranges only (cheaper while
// nothing listens there: the descriptors are then not walked). A snapshot knows nothing of the
// ports it was not taken over: they read as free. The error of listening_ports or procs_lock.
// `likely_holders` as for platform::tcp_listeners: the servers just started, whose own
// descriptors are looked at first.
[[nodiscard]] Result<PortSnapshot> take_port_snapshot(AppState& state);
[[nodiscard]] Result<PortSnapshot> take_port_snapshot(AppState& state,
                                                      std::span<const std::uint16_t> ports,
                                                      std::span<const int> likely_holders = {});
[[nodiscard]] Result<PortSnapshot> take_port_snapshot(AppState& state,
                                                      std::span<const platform::PortRange> ranges,
                                                      std::span<const int> likely_holders = {});

// The processes listening on the port (empty when none), classified against the home folder.
[[nodiscard]] Result<std::vector<PortOwner>> port_owners(AppState& state, std::uint16_t port);

// Whether one of our own processes listens on the port; every error counts as no. The one
// readiness test of the system: waits for a started server poll it (naming the server as the
// likely holder, so that its readiness is told from its own descriptors), stops wait for it to
// turn false.
bool port_held_by_app(AppState& state, std::uint16_t port,
                      std::span<const int> likely_holders = {});

// find_foreign_owner_with on a snapshot and the trial bind.
bool find_foreign_owner(const PortSnapshot& snapshot, std::span<const std::uint16_t> ports);
// The same on a fresh snapshot of the ports.
[[nodiscard]] Result<bool> find_foreign_owner(AppState& state,
                                              std::span<const std::uint16_t> ports);

}  // namespace velnar
