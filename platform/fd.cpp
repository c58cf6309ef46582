/*
 * Wraps POSIX descriptor calls in SysResult values that carry errno as a std::error_code. Every
 * open goes through open_fd, which adds O_CLOEXEC. The loops repeat interrupted calls and short
 * transfers. StopSignal is an eventfd that read_until_stopped polls alongside the stream, so
 * another thread can end a read that would otherwise block. rename_no_replace falls back to
 * checking first where renameat2 is unavailable.
 */
#include "platform/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace velnar::platform {

namespace {

// Each read_each call holds a 64 KiB buffer on its stack.
constexpr std::size_t kReadPiece = 65536;

std::unexpected<std::error_code> last_error() {
  return std::unexpected(errno_code(errno));
}

SysResult<UniqueFd> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_CLOEXEC keeps these descriptors out of spawned programs.
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd) return last_error();
  return fd;
}

}  // namespace

SysResult<void> UniqueFd::close() {
  // Releasing first means the destructor never closes the descriptor again, even when close fails.
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return last_error();
  return {};
}

SysResult<UniqueFd> open_read(const std::filesystem::path& path) {
  return open_fd(path, O_RDONLY, 0);
}

SysResult<UniqueFd> open_write(const std::filesystem::path& path, const WriteOptions& options) {
  int flags = O_WRONLY | O_CREAT;
  // Exclusive creation skips O_TRUNC, and append keeps the contents. For example, exclusive
  // together with append gives O_EXCL|O_APPEND.
  if (options.exclusive) {
    flags |= O_EXCL;
  } else if (!options.append) {
    flags |= O_TRUNC;
  }
  if (options.append) flags |= O_APPEND;
  if (!options.follow_links) flags |= O_NOFOLLOW;
  return open_fd(path, flags, options.mode);
}

SysResult<std::uint64_t> file_size(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  return static_cast<std::uint64_t>(st.st_size);
}

SysResult<void> seek_to(const UniqueFd& fd, std::uint64_t offset) {
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return {};
}

SysResult<void> read_each(const UniqueFd& fd, const std::function<void(std::string_view)>& take) {
  std::array<char, kReadPiece> buffer;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return {};
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

SysResult<std::string> read_all(const UniqueFd& fd) {
  std::string text;
  auto done = read_each(fd, [&](std::string_view piece) { text += piece; });
  if (!done) return std::unexpected(done.error());
  return text;
}

SysResult<std::string> read_file(const std::filesystem::path& path) {
  auto fd = open_read(path);
  if (!fd) return std::unexpected(fd.error());
  return read_all(*fd);
}

StopSignal::StopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::raise() const {
  if (!m_fd) return;
  // Nobody reads the counter back, so the descriptor stays readable from now on.
  const std::uint64_t one = 1;
  while (::write(m_fd.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

ReadEnd read_until_stopped(const UniqueFd& fd, const StopSignal& stop, std::span<char> buffer,
                           const std::function<void(std::string_view)>& take) {
  std::array<pollfd, 2> watched{pollfd{fd.get(), POLLIN, 0}, pollfd{stop.fd().get(), POLLIN, 0}};
  // Without a valid stop descriptor only the stream is polled, so only the end or an error can
  // finish the read.
  const nfds_t count = stop.valid() ? 2 : 1;
  while (true) {
    if (::poll(watched.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return ReadEnd::Error;
    }
    // The stop is checked before the data, so a raised stop wins even while input is waiting.
    if (count == 2 && watched[1].revents != 0) return ReadEnd::Stopped;
    // POLLHUP or POLLERR also lead to the read, which then reports the end or the error.
    if (watched[0].revents == 0) continue;
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // EAGAIN from a non-blocking stream sends the loop back to poll.
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadEnd::Error;
    }
    if (n == 0) return ReadEnd::End;
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

SysResult<void> write_all(const UniqueFd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // After a short write, the rest is written on the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<mode_t> file_mode(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, and drops the file
  // type.
  return st.st_mode & 07777;
}

SysResult<void> set_file_mode(const UniqueFd& fd, mode_t mode) {
  if (::fchmod(fd.get(), mode) != 0) return last_error();
  return {};
}

bool may_execute(const std::filesystem::path& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

SysResult<void> rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only EINVAL and ENOSYS, meaning the flag or the call is unsupported, lead to the fallback. Any
  // other error is returned.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  struct stat st {};
  // lstat counts a symbolic link at `to` as present, even one whose target is missing.
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(errno_code(EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

}  // namespace velnar::platform
