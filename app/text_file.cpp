#include "app/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/text.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

mode_t mode_bits(FileMode mode) {
  switch (mode) {
    case FileMode::Private:
      return 0600;
    case FileMode::Executable:
      return 0755;
    case FileMode::Normal:
      break;
  }
  return 0644;
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io_errno(errno, path));
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(AppError::io_errno(error, path));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Status write_if_changed(const fs::path& path, std::string_view text, FileMode mode) {
  std::error_code ec;
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(AppError::io(ec, parent));
  }
  const mode_t bits = mode_bits(mode);
  const bool exists = fs::is_regular_file(path, ec);
  if (exists) {
    if (auto current = read_text_file(path); current && *current == text) {
      // Same text: touch nothing, but a file that must be private or executable gets its bits.
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != bits) {
        ::chmod(path.c_str(), bits);
      }
      return ok();
    }
  }

  // A unique temporary name, so two writers of one file never share (and truncate) a temporary.
  const fs::path temp = fs::path(path.native() + ".tmp-" + random_hex(6));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
  if (fd < 0) return fail(AppError::io_errno(errno, temp));
  auto give_up = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(AppError::io_errno(error, temp));
  };
  if (::fchmod(fd, bits) != 0) return give_up(errno);  // the umask must not decide the bits
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(AppError::io_errno(error, temp));
  }

  if (exists) {
    const fs::path backup = fs::path(path.native() + ".bak");
    fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec);
    if (!ec) ::chmod(backup.c_str(), bits & 0666);  // a backup of a secret stays private
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(AppError::io_errno(error, path));
  }
  return ok();
}

}  // namespace velnar
