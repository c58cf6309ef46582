/*
 * Resolves relative paths one component at a time with openat from an already open folder
 * descriptor, using O_NOFOLLOW at every step, so no component is ever looked up from a path
 * string. make_dirs_beneath and open_file_beneath first reopen `base` as ".". The walk therefore
 * works on its own descriptor and returns one independent of the caller's. All names pass through
 * plain_name. Failures come back as errno codes in SysResult.
 */
#include "platform/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velnar::platform {

namespace {

// Reads errno at the moment of the call, so it must follow the failing system call directly.
std::unexpected<std::error_code> last_error() {
  return std::unexpected(errno_code(errno));
}

std::unexpected<std::error_code> error(int value) {
  return std::unexpected(errno_code(value));
}

// Rejects "", ".", ".." and anything containing a slash; for example, "a/b" and ".." both fail
// while "a.b" passes.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// O_DIRECTORY makes a non-folder fail with ENOTDIR, and O_NOFOLLOW makes a link fail with ELOOP.
SysResult<UniqueFd> open_dir_at(int base, const char* name) {
  UniqueFd fd(::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return last_error();
  return fd;
}

}  // namespace

SysResult<UniqueFd> open_dir(const std::filesystem::path& path) {
  return open_dir_at(AT_FDCWD, path.c_str());
}

SysResult<UniqueFd> make_dirs_beneath(const UniqueFd& base, const std::filesystem::path& relative) {
  if (relative.is_absolute()) return error(EINVAL);
  // An empty `relative` skips the loop and returns this fresh descriptor of `base` itself.
  auto current = open_dir_at(base.get(), ".");
  if (!current) return current;
  for (const auto& part : relative) {
    const std::string name = part.string();
    // Iterating "a/b/" yields "a", "b" and an empty final element. Empty and "." parts are
    // skipped, while ".." reaches plain_name and fails.
    if (name.empty() || name == ".") continue;
    if (!plain_name(name)) return error(EINVAL);
    // EEXIST is accepted so existing folders are reused. The following O_NOFOLLOW open still
    // refuses an existing link or file of that name.
    if (::mkdirat(current->get(), name.c_str(), 0755) != 0 && errno != EEXIST) return last_error();
    current = open_dir_at(current->get(), name.c_str());
    if (!current) return current;
  }
  return current;
}

SysResult<UniqueFd> open_file_beneath(const UniqueFd& base, const std::filesystem::path& relative) {
  // "a/" has no filename and is rejected here.
  if (relative.is_absolute() || !relative.has_filename()) return error(EINVAL);
  auto current = open_dir_at(base.get(), ".");
  if (!current) return current;
  // Only the folders before the last part are walked, and none is created.
  for (const auto& part : relative.parent_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (!plain_name(name)) return error(EINVAL);
    current = open_dir_at(current->get(), name.c_str());
    if (!current) return current;
  }
  const std::string name = relative.filename().string();
  if (!plain_name(name)) return error(EINVAL);
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a fifo.
  UniqueFd fd(::openat(current->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return last_error();
  return fd;
}

SysResult<UniqueFd> create_file_at(const UniqueFd& dir, std::string_view name, mode_t mode) {
  if (!plain_name(name)) return error(EINVAL);
  const std::string text(name);
  // O_TRUNC empties an existing file, and O_NOFOLLOW fails with ELOOP when the name is a link.
  UniqueFd fd(::openat(dir.get(), text.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return last_error();
  // O_NOFOLLOW keeps out links; a fifo or device of that name must not be written either.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return error(EINVAL);
  return fd;
}

SysResult<void> create_link_at(const UniqueFd& dir, std::string_view name, std::string_view target) {
  if (!plain_name(name)) return error(EINVAL);
  const std::string text(name);
  const std::string to(target);
  // The target text is stored as given and is never resolved or checked. An existing `name` makes
  // symlinkat fail.
  if (::symlinkat(to.c_str(), dir.get(), text.c_str()) != 0) return last_error();
  return {};
}

SysResult<void> hard_link_at(const UniqueFd& from_dir, std::string_view from_name,
                             const UniqueFd& dir, std::string_view name) {
  if (!plain_name(from_name) || !plain_name(name)) return error(EINVAL);
  const std::string from(from_name);
  const std::string to(name);
  // With flags 0, linkat does not dereference `from_name` when it is itself a link.
  if (::linkat(from_dir.get(), from.c_str(), dir.get(), to.c_str(), 0) != 0) return last_error();
  return {};
}

}  // namespace velnar::platform
