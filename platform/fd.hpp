#pragma once
// Owned file descriptors, and whole reads and writes through them: the one place files and pipes
// are opened, read and written by descriptor.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sys_result.hpp"

namespace velnar::platform {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  // Closes now and answers what close answers: a delayed write error shows up here, not in the
  // write that caused it.
  SysResult<void> close();

 private:
  int m_fd = -1;
};

// Opens a file for reading.
SysResult<UniqueFd> open_read(const std::filesystem::path& path);

// How open_write opens a file.
struct WriteOptions {
  mode_t mode = 0644;        // the bits of a new file, before the umask
  bool exclusive = false;    // EEXIST when the file exists, instead of emptying it
  bool follow_links = true;  // false: ELOOP when the last part of the path is a symbolic link
  bool append = false;       // keep what the file holds; every write goes to its end
};
// Opens a file for writing: created when missing, emptied when it exists (unless exclusive or
// append).
SysResult<UniqueFd> open_write(const std::filesystem::path& path, const WriteOptions& options = {});

// The size of an open file, and moving its read position to `offset` from its start.
SysResult<std::uint64_t> file_size(const UniqueFd& fd);
SysResult<void> seek_to(const UniqueFd& fd, std::uint64_t offset);

// Reads to the end, handing every piece read (up to 64 KiB) to `take`. Interrupted reads are
// repeated; a failed read ends the reading with its error.
SysResult<void> read_each(const UniqueFd& fd, const std::function<void(std::string_view)>& take);
// Everything up to the end.
SysResult<std::string> read_all(const UniqueFd& fd);
// The whole file at `path`.
SysResult<std::string> read_file(const std::filesystem::path& path);

// A descriptor that, once raised, stays readable: every thread that polls it together with its own
// descriptor learns that it should stop, however many there are.
class StopSignal {
 public:
  StopSignal();
  // False when the system gave no descriptor; raising such a signal does nothing.
  bool valid() const { return static_cast<bool>(m_fd); }
  void raise() const;
  const UniqueFd& fd() const { return m_fd; }

 private:
  UniqueFd m_fd;
};

// How read_until_stopped ended.
enum class ReadEnd { End, Error, Stopped };

// Reads `fd` into `buffer` and hands every piece read to `take`, until the end of the stream, a
// read error, or `stop` is raised (what the stream still holds then is left unread). It waits in
// poll, so a writer that never closes its end cannot keep the reader past a stop. Interrupted
// calls are repeated.
ReadEnd read_until_stopped(const UniqueFd& fd, const StopSignal& stop, std::span<char> buffer,
                           const std::function<void(std::string_view)>& take);

// Writes all of `bytes`, repeating short and interrupted writes.
SysResult<void> write_all(const UniqueFd& fd, std::string_view bytes);

// The permission bits (07777) of an open file, and setting them exactly: the umask has no say.
SysResult<mode_t> file_mode(const UniqueFd& fd);
SysResult<void> set_file_mode(const UniqueFd& fd, mode_t mode);

// Whether this process may execute the file (its execute bits for us; links followed).
bool may_execute(const std::filesystem::path& path);

// Renames `from` to `to` only when nothing is at `to` (EEXIST otherwise). On a file system
// without the no-replace rename it looks first, then renames.
SysResult<void> rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

}  // namespace velnar::platform
