#include "services/ports.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/path_text.hpp"
#include "app/state.hpp"
#include "platform/fd.hpp"

namespace velnar {

namespace {

// The Windows kernel's HTTP service (System) holds its ports under this process id.
constexpr std::uint32_t kHttpSysPid = 4;

}  // namespace

nlohmann::ordered_json serialize_port_owner(const PortOwner& owner) {
  nlohmann::ordered_json json;
  json["pid"] = owner.pid;
  // Both go through the path-text conversion: a file name need not be valid UTF-8, JSON must be.
  json["name"] = owner.name ? nlohmann::ordered_json(to_forward_slashes(*owner.name)) : nullptr;
  json["exe"] = owner.exe ? nlohmann::ordered_json(to_forward_slashes(*owner.exe)) : nullptr;
  // The kind is written as its EnumTexts text, so OwnerKind::Xampp becomes "xampp".
  json["kind"] = enum_text(owner.kind);
  return json;
}

namespace {

// The order of the checks decides overlaps. Pid 4 on Windows is HttpSys even without a readable
// path. The home check comes before the stack rules, so a program of ours that lies under a
// stack's folder still counts as Velnar.
OwnerKind classify_owner_in(std::uint32_t pid, const std::optional<std::filesystem::path>& exe,
                            const PathWithin& in_home, platform::Target target) {
  if (target == platform::Target::Windows && pid == kHttpSysPid) return OwnerKind::HttpSys;
  // An absent or empty path cannot be placed anywhere. A process missing from the table, or
  // kUnknownPid, ends here as Other.
  if (!exe || exe->empty()) return OwnerKind::Other;
  if (in_home(*exe)) return OwnerKind::Velnar;
  // The other stacks by the folders they are known to use, in any case and with either separator.
  const std::string text = normalize_path_text(*exe);
  const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  if (has("\\wamp64\\bin\\") || has("\\wamp\\bin\\")) return OwnerKind::Wamp;
  if (has("\\xampp\\") && !has("\\xampp\\htdocs\\")) return OwnerKind::Xampp;
  if (has("\\laragon\\bin\\")) return OwnerKind::Laragon;
  return OwnerKind::Other;
}

}  // namespace

OwnerKind classify_owner(std::uint32_t pid, const std::optional<std::filesystem::path>& exe,
                         const std::filesystem::path& home, platform::Target target) {
  // PathWithin is built on every call; classify_owners takes one built in advance for passes over
  // many owners.
  return classify_owner_in(pid, exe, PathWithin(home, target), target);
}

namespace {

// Only real ids go to the refresh, converted to the table's int ids. kUnknownPid names no process,
// so it is dropped here, though the caller's list still carries it.
void refresh_listed(std::span<const std::uint32_t> pids, platform::ProcessTable& table) {
  std::vector<int> ids;
  for (const std::uint32_t pid : pids) {
    if (pid != kUnknownPid) ids.push_back(static_cast<int>(pid));
  }
  // Who the owners are, never what memory they use.
  table.refresh(ids, platform::ProcessTable::Memory::Skip);
}

// The owners as the table knows them, without refreshing it.
std::vector<PortOwner> owners_in_table(std::span<const std::uint32_t> pids,
                                       const PathWithin& in_home,
                                       const platform::ProcessTable& table) {
  std::vector<PortOwner> owners;
  owners.reserve(pids.size());
  for (const std::uint32_t pid : pids) {
    PortOwner owner;
    owner.pid = pid;
    // kUnknownPid is never looked up, and a process that is gone from the table is not found.
    // Either way the owner keeps no name and no path.
    if (const platform::ProcessInfo* info =
            pid == kUnknownPid ? nullptr : table.find(static_cast<int>(pid))) {
      owner.name = info->name;
      // An empty path from the table stays absent, so classification treats it like an unreadable
      // one.
      if (!info->exe.empty()) owner.exe = info->exe;
    }
    // This uses the build's own target, whereas classify_owner lets the caller choose one.
    owner.kind = classify_owner_in(pid, owner.exe, in_home, platform::kTarget);
    owners.push_back(std::move(owner));
  }
  return owners;
}

Result<ListenerMap> listener_map(
    const platform::SysResult<std::vector<platform::TcpListener>>& listeners) {
  if (!listeners) {
    return fail(AppError::internal(
        fmt::format("soket tablosu okunamadı: {}", listeners.error().message())));
  }
  ListenerMap map;
  for (const platform::TcpListener& listener : *listeners) {
    // operator[] creates the port's entry, so an IPv4 and an IPv6 socket on the same port merge
    // into one list.
    auto& pids = map[listener.port];
    // A listener whose holder cannot be seen gets kUnknownPid, so the port still shows as taken
    // instead of vanishing.
    if (listener.pids.empty()) pids.push_back(kUnknownPid);
    for (const int pid : listener.pids)
      pids.push_back(static_cast<std::uint32_t>(pid));
  }
  // For example, port 80 held by pid 812 on IPv4 and by 812 and 640 on IPv6 gives {812, 812, 640},
  // which becomes {640, 812}.
  for (auto& [_, pids] : map) {
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  }
  return map;
}

// Every listener of the map classified, the table refreshed once for all of them.
Result<PortSnapshot> snapshot_of(AppState& state, const ListenerMap& listeners) {
  // With no listeners, the lock is never taken and the table is not refreshed.
  if (listeners.empty()) return PortSnapshot();
  // Ids are gathered across all ports and made distinct, so a process holding several ports is
  // refreshed only once.
  std::vector<std::uint32_t> pids;
  for (const auto& [_, ids] : listeners)
    pids.insert(pids.end(), ids.begin(), ids.end());
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  // The guard holds the table's lock until this function returns, covering both the refresh and
  // the reads below.
  auto table = TRY(procs_lock(state));
  refresh_listed(pids, *table);
  std::map<std::uint16_t, std::vector<PortOwner>> owners;
  // The home folder is resolved once for every port.
  const PathWithin in_home(state.paths.home);
  for (const auto& [port, ids] : listeners)
    owners[port] = owners_in_table(ids, in_home, *table);
  return PortSnapshot(std::move(owners));
}

bool any_own(std::span<const PortOwner> owners) {
  return std::any_of(owners.begin(), owners.end(),
                     [](const PortOwner& owner) { return owner.kind == OwnerKind::Velnar; });
}

}  // namespace

std::vector<PortOwner> classify_owners(std::span<const std::uint32_t> pids,
                                       const std::filesystem::path& home,
                                       platform::ProcessTable& table) {
  return classify_owners(pids, PathWithin(home), table);
}

std::vector<PortOwner> classify_owners(std::span<const std::uint32_t> pids,
                                       const PathWithin& in_home, platform::ProcessTable& table) {
  refresh_listed(pids, table);
  return owners_in_table(pids, in_home, table);
}

Result<ListenerMap> listening_ports() {
  return listener_map(platform::tcp_listeners());
}

Result<ListenerMap> listening_ports(std::span<const platform::PortRange> ranges,
                                    std::span<const int> likely_holders) {
  return listener_map(platform::tcp_listeners(ranges, likely_holders));
}

// The span points into this snapshot's vectors and is valid only while the snapshot lives. A port
// absent from the map gives an empty span, the same as having no listener.
std::span<const PortOwner> PortSnapshot::owners(std::uint16_t port) const {
  const auto found = m_owners.find(port);
  if (found == m_owners.end()) return {};
  return found->second;
}

bool PortSnapshot::held_by_app(std::uint16_t port) const {
  return any_own(owners(port));
}

Result<PortSnapshot> take_port_snapshot(AppState& state) {
  return snapshot_of(state, TRY(listening_ports()));
}

Result<PortSnapshot> take_port_snapshot(AppState& state, std::span<const std::uint16_t> ports,
                                        std::span<const int> likely_holders) {
  // Each port becomes a one-port range; for example, ports 80 and 3306 give [80,80] and
  // [3306,3306].
  std::vector<platform::PortRange> ranges;
  for (const std::uint16_t port : ports)
    ranges.push_back({port, port});
  return take_port_snapshot(state, ranges, likely_holders);
}

Result<PortSnapshot> take_port_snapshot(AppState& state,
                                        std::span<const platform::PortRange> ranges,
                                        std::span<const int> likely_holders) {
  return snapshot_of(state, TRY(listening_ports(ranges, likely_holders)));
}

namespace {

// 0 when a listening socket can be bound to 127.0.0.1 on the port, else the error that stopped it.
int trial_bind(std::uint16_t port) {
  // When the socket itself cannot be made, its errno is the answer.
  const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return errno;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The || stops at a failed bind, so errno belongs to whichever call failed first. A port counts
  // as free only when both bind and listen succeed.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 128) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

bool is_port_free(std::uint16_t port) {
  return trial_bind(port) == 0;
}

bool port_needs_privilege(std::uint16_t port) {
  // Only EACCES counts; a port refused with EADDRINUSE gives false here.
  return trial_bind(port) == EACCES;
}

bool is_own_process(const PortOwner& owner) {
  return owner.kind == OwnerKind::Velnar;
}

Result<bool> find_foreign_owner_with(std::span<const std::uint16_t> ports,
                                     const OwnersOf& owners_of, const PortFreeTest& is_free,
                                     const OwnerTest& usable) {
  for (const std::uint16_t port : ports) {
    // The first failure of owners_of ends the loop and is returned, so ports after it are never
    // checked.
    const auto owners = TRY(owners_of(port));
    if (owners.empty()) {
      // No listener is seen, yet the bind fails. Something the socket tables do not show is
      // blocking the port.
      if (!is_free(port)) return true;
      continue;
    }
    // Every owner must pass. For example, owners {Velnar, Other} give true because of the Other,
    // while an empty list of ports gives false.
    if (!std::all_of(owners.begin(), owners.end(), usable)) return true;
  }
  return false;
}

Status port_conflict_error(std::uint16_t port, std::span<const PortOwner> owners) {
  if (owners.empty()) return ok();
  const PortOwner& first = owners.front();
  // Only the first owner is named. For example, "nginx.exe" with pid 1234 gives "nginx.exe (PID
  // 1234)", and an unseen holder gives "? (PID ?)".
  const std::string pid = first.pid == kUnknownPid ? "?" : std::to_string(first.pid);
  return fail(
      AppError::port_in_use(port, fmt::format("{} (PID {})", first.name.value_or("?"), pid)));
}

Result<ProcsGuard> procs_lock(AppState& state) {
  return state.procs.lock_or(kProcsLockPoisoned);
}

Result<std::vector<PortOwner>> port_owners(AppState& state, std::uint16_t port) {
  // This takes a one-port snapshot of just this port.
  const PortSnapshot snapshot = TRY(take_port_snapshot(state, std::span(&port, 1)));
  const auto owners = snapshot.owners(port);
  // The owners are copied because the span points into the local snapshot, which is destroyed on
  // return.
  return std::vector<PortOwner>(owners.begin(), owners.end());
}

bool port_held_by_app(AppState& state, std::uint16_t port, std::span<const int> likely_holders) {
  const auto snapshot = take_port_snapshot(state, std::span(&port, 1), likely_holders);
  // A failed snapshot reads as not held, so a readiness poll keeps waiting and a stop wait sees
  // the port as released.
  return snapshot && snapshot->held_by_app(port);
}

bool find_foreign_owner(const PortSnapshot& snapshot, std::span<const std::uint16_t> ports) {
  const auto owners_of = [&](std::uint16_t port) -> Result<std::vector<PortOwner>> {
    const auto owners = snapshot.owners(port);
    return std::vector<PortOwner>(owners.begin(), owners.end());
  };
  // Answers from the snapshot cannot fail.
  return find_foreign_owner_with(ports, owners_of, is_port_free).value_or(true);
}

Result<bool> find_foreign_owner(AppState& state, std::span<const std::uint16_t> ports) {
  // A snapshot error is passed up; the same ports select both the snapshot and the check.
  return find_foreign_owner(TRY(take_port_snapshot(state, ports)), ports);
}

}  // namespace velnar
