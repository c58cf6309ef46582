/*
 * Wraps Unix stream sockets for short request-and-reply exchanges between processes. exchange
 * resolves the path with socket_address, connects with connect_to, bounds every wait with
 * set_socket_timeouts, sends with send_all, closes its writing side so the peer sees the end of
 * the request, then reads with receive_all until the peer closes. listen_at opens the serving end,
 * and peer_is_same_user lets that end check who connected. Failures come back as ShellResult
 * texts, except connect_to, which returns the raw errno so the caller can tell a refused
 * connection apart.
 */
#include "shell/gtk/local_socket.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velnar::platform::gtk {

namespace fs = std::filesystem;

namespace {

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  // Timeouts are raised to at least 1 ms, because a zero timeval switches the timeout off and
  // would block forever. For example, 1500 ms becomes 1 second and 500000 microseconds.
  const auto ms = std::max<std::int64_t>(timeout.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

ShellResult<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must also hold the terminating NUL, so a path as long as the field is refused; on
  // Linux the field holds 108 bytes, so 107 characters is the longest path.
  if (text.size() >= sizeof address.sun_path) {
    return shell_error(fmt::format("the socket path {} is too long", text));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

ShellResult<UniqueFd> listen_at(const fs::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  ::unlink(path.c_str());
  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening ||
      ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listening.get(), 16) != 0) {
    return shell_error(fmt::format("cannot listen on {}: {}", path.string(), std::strerror(errno)));
  }
  return listening;
}

std::expected<UniqueFd, int> connect_to(const sockaddr_un& address) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(errno);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(errno);
  }
  return socket;
}

// A failed query counts as a different user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

void set_socket_timeouts(int fd, std::chrono::milliseconds timeout) {
  set_timeout(fd, SO_SNDTIMEO, timeout);
  set_timeout(fd, SO_RCVTIMEO, timeout);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE. A partial send goes on
    // from where it stopped, EINTR is retried, and a timeout ends with false.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> receive_all(int fd, std::size_t limit) {
  std::string out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The end of stream marks the complete reply, so an empty reply is valid.
    if (n == 0) return out;
    // The limit is checked before appending, so a reply of exactly `limit` bytes passes and one
    // byte more fails.
    if (out.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

ShellResult<std::string> exchange(const fs::path& path, std::string_view request,
                                  std::size_t reply_limit, std::chrono::milliseconds timeout) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  auto socket = connect_to(*address);
  if (!socket) {
    return shell_error(
        fmt::format("cannot connect to {}: {}", path.string(), std::strerror(socket.error())));
  }
  const int fd = socket->get();
  set_socket_timeouts(fd, timeout);
  // Closing only the writing side tells the peer the request is complete, while the reading side
  // stays open for the reply.
  if (!send_all(fd, request) || ::shutdown(fd, SHUT_WR) != 0) {
    return shell_error(fmt::format("cannot send to {}", path.string()));
  }
  auto reply = receive_all(fd, reply_limit);
  if (!reply) return shell_error(fmt::format("no complete reply from {}", path.string()));
  return std::move(*reply);
}

}  // namespace velnar::platform::gtk
