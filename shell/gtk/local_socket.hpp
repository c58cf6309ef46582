#pragma once
// Unix stream sockets between processes of the same user: the single-instance hand-over and, in
// test builds, the test control. Internal to the GTK shell (and its tests).

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/shell_result.hpp"

namespace velnar::platform::gtk {

// The address of a socket file; fails when the path does not fit.
ShellResult<sockaddr_un> socket_address(const std::filesystem::path& path);

// Listens on `path`, replacing a socket file left there (the caller owns the name).
ShellResult<UniqueFd> listen_at(const std::filesystem::path& path);

// Connects to the socket at `path`; the errno of a refused connection as the error.
std::expected<UniqueFd, int> connect_to(const sockaddr_un& address);

// Whether the process at the other end runs as this user.
bool peer_is_same_user(int fd);

// Bounds every later send (SO_SNDTIMEO) and receive (SO_RCVTIMEO) on the socket.
void set_socket_timeouts(int fd, std::chrono::milliseconds timeout);

bool send_all(int fd, std::string_view bytes);
// Everything up to end of stream; none on an error, a timeout or more than `limit` bytes.
std::optional<std::string> receive_all(int fd, std::size_t limit);

// One request and its reply: connects, sends `request`, ends the sending side and reads the reply
// to its end.
ShellResult<std::string> exchange(const std::filesystem::path& path, std::string_view request,
                                  std::size_t reply_limit, std::chrono::milliseconds timeout);

}  // namespace velnar::platform::gtk
