/*
 * Writes a whole buffer to a descriptor, looping until every byte is accepted.
 */
#include "components/fd_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace velnar {

Status write_all(int fd, const char* data, std::size_t size, const std::filesystem::path& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A signal interrupted the call before anything was written; retry the same bytes.
      if (errno == EINTR) continue;
      return fail(AppError::io_errno(errno, path));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok();
}

}  // namespace velnar
