#include "app/text_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "app/text.hpp"
#include "platform/fd.hpp"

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

// Who a new file belongs to and which bits it gets.
struct NewFile {
  mode_t bits = 0644;
  std::optional<platform::FileOwner> owner;  // none: whoever creates it
  bool synced = false;
};

// A temporary of ours beside the file it will replace: "<name>.velnar-tmp-<12 hex digits>", a name
// nobody else uses. While a writer works on it, it holds an exclusive lock on it (flock, which
// ends with the writer's process), so a later writer of the same file tells a temporary in use
// from one a crash left behind and removes only the latter.
constexpr std::string_view kTemporaryMark = ".velnar-tmp-";
constexpr std::size_t kTemporaryDigits = 12;

// The new file, written and closed but still locked, until it has been renamed into place.
struct WrittenTemporary {
  fs::path path;
  platform::UniqueFd lock;  // a second descriptor of the same open file: it keeps the lock
};

bool is_temporary_of(std::string_view entry, std::string_view file_name) {
  if (!entry.starts_with(file_name)) return false;
  entry.remove_prefix(file_name.size());
  if (!entry.starts_with(kTemporaryMark)) return false;
  entry.remove_prefix(kTemporaryMark.size());
  return entry.size() == kTemporaryDigits &&
         entry.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the temporaries of `path` that no writer holds: a regular file whose lock can be taken
// and that is still the entry of its name. Anything that cannot be examined stays.
void remove_stale_temporaries(const fs::path& path) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string name = path.filename().native();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path candidate = entry.path();
    if (!is_temporary_of(candidate.filename().native(), name)) continue;
    platform::UniqueFd fd(
        ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat open_st {};
    struct stat named_st {};
    if (!fd || ::fstat(fd.get(), &open_st) != 0 || !S_ISREG(open_st.st_mode) ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    if (::lstat(candidate.c_str(), &named_st) == 0 && named_st.st_dev == open_st.st_dev &&
        named_st.st_ino == open_st.st_ino) {
      fs::remove(candidate, ec);
    }
  }
}

std::unexpected<std::error_code> errno_error() {
  return std::unexpected(platform::errno_code(errno));
}

// A temporary being written: the descriptor to write through and the one that keeps the lock.
struct OpenTemporary {
  fs::path path;
  platform::UniqueFd file;
  platform::UniqueFd lock;
};

// Creates a temporary of `path` and takes its lock. A later writer may have found it unlocked in
// the moment between the two and removed it: then another name is tried.
platform::SysResult<OpenTemporary> create_temporary(const fs::path& path, mode_t bits) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    OpenTemporary temp;
    temp.path = path.native() + std::string(kTemporaryMark) + random_hex(kTemporaryDigits / 2);
    auto fd = platform::open_write(temp.path, {.mode = bits, .exclusive = true});
    if (!fd) return std::unexpected(fd.error());
    temp.file = std::move(*fd);
    auto locked = [&]() -> platform::SysResult<bool> {
      // A file system without locks cannot mark the file in use; a later writer then leaves it.
      if (::flock(temp.file.get(), LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        return errno_error();
      }
      struct stat st {};
      if (::fstat(temp.file.get(), &st) != 0) return errno_error();
      temp.lock.reset(::fcntl(temp.file.get(), F_DUPFD_CLOEXEC, 0));
      if (!temp.lock) return errno_error();
      return st.st_nlink > 0;
    }();
    if (locked && *locked) return temp;
    if (!locked) {
      std::error_code ignored;
      fs::remove(temp.path, ignored);
      return std::unexpected(locked.error());
    }
  }
  return std::unexpected(platform::errno_code(ENOENT));
}

// A new temporary of `path` holding `text` with exactly the bits (and owner) asked for; stale ones
// of the same file are removed first. On failure nothing of it is left.
Result<WrittenTemporary> write_temporary(const fs::path& path, std::string_view text,
                                         const NewFile& file) {
  remove_stale_temporaries(path);
  auto created = create_temporary(path, file.bits);
  if (!created) return fail(AppError::io(created.error(), path));
  OpenTemporary& temp = *created;
  auto written = [&]() -> platform::SysResult<void> {
    if (file.owner && (file.owner->uid != ::geteuid() || file.owner->gid != ::getegid())) {
      if (auto chown = platform::set_file_owner(temp.file, file.owner->uid, file.owner->gid);
          !chown) {
        return chown;
      }
    }
    // The umask must not decide the bits (and a change of owner may have cleared some).
    if (auto set = platform::set_file_mode(temp.file, file.bits); !set) return set;
    if (auto all = platform::write_all(temp.file, text); !all) return all;
    if (file.synced) {
      if (auto sync = platform::sync_file(temp.file); !sync) return sync;
    }
    return temp.file.close();
  }();
  if (!written) {
    std::error_code ignored;
    fs::remove(temp.path, ignored);
    return fail(AppError::io(written.error(), temp.path));
  }
  return WrittenTemporary{std::move(temp.path), std::move(temp.lock)};
}

// Writes a whole file through a temporary and a rename.
Status replace_file(const fs::path& path, std::string_view text, const NewFile& file) {
  const WrittenTemporary temp = TRY(write_temporary(path, text, file));
  std::error_code ec;
  fs::rename(temp.path, path, ec);
  if (ec) {
    const std::error_code error = ec;
    fs::remove(temp.path, ec);
    return fail(AppError::io(error, path));
  }
  return ok();
}

// Rewrites a file in place; when that fails, puts `old_text` back.
Status rewrite_in_place(const fs::path& path, std::string_view text, std::string_view old_text,
                        bool synced) {
  platform::UniqueFd fd =
      TRY(io_result(platform::open_write(path, {.follow_links = true, .existing = true}), path));
  auto put = [&](std::string_view bytes) -> platform::SysResult<void> {
    if (auto cut = platform::truncate_file(fd, 0); !cut) return cut;
    if (auto start = platform::seek_to(fd, 0); !start) return start;
    if (auto all = platform::write_all(fd, bytes); !all) return all;
    if (synced) return platform::sync_file(fd);
    return {};
  };
  if (auto written = put(text); !written) {
    [[maybe_unused]] auto restored = put(old_text);
    return fail(AppError::io(written.error(), path));
  }
  return io_result(fd.close(), path);
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path) {
  return io_result(platform::read_file(path), path);
}

Status write_if_changed(const fs::path& path, std::string_view text, const WriteSpec& spec) {
  std::error_code ec;
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(AppError::io(ec, parent));
  }
  const bool exists = fs::is_regular_file(path, ec);
  std::optional<std::string> read;
  std::optional<std::string_view> current = spec.current;
  if (!current && exists) {
    if (auto text_read = read_text_file(path)) {
      read = std::move(*text_read);
      current = *read;
    }
  }

  NewFile file{.bits = mode_bits(spec.mode), .owner = std::nullopt, .synced = spec.synced};
  if (spec.keep_owner && exists) {
    file.owner = TRY(io_result(platform::file_owner(path), path));
    file.bits = file.owner->mode;
  }
  const auto perms = static_cast<fs::perms>(file.bits);
  if (exists && current && *current == text) {
    // Same text: touch nothing, but a file that must be private or executable gets its bits.
    if (!spec.keep_owner) {
      const fs::file_status status = fs::status(path, ec);
      if (!ec && (status.permissions() & fs::perms::mask) != perms)
        fs::permissions(path, perms, ec);
    }
    return ok();
  }

  // The backup comes first, so the old text is safe before anything replaces it. A backup that
  // cannot be written does not stop the write, except in place (below).
  bool backed_up = spec.backup_suffix.empty() || !current || current->empty();
  if (!spec.backup_suffix.empty() && exists && current && !current->empty()) {
    NewFile backup = file;
    backup.bits &= 0666;  // a backup of a secret stays private, and is never a program
    backed_up =
        replace_file(fs::path(path.native() + std::string(spec.backup_suffix)), *current, backup)
            .has_value();
  }

  const WrittenTemporary temp = TRY(write_temporary(path, text, file));
  fs::rename(temp.path, path, ec);
  if (ec) {
    const std::error_code error = ec;
    fs::remove(temp.path, ec);
    if (error != std::errc::device_or_resource_busy || !exists || !current || !backed_up) {
      return fail(AppError::io(error, path));
    }
    TRY(rewrite_in_place(path, text, *current, spec.synced));
  }
  // The rename is only durable once the folder's entry is; the new text is in place either way.
  if (spec.synced) [[maybe_unused]]
    auto synced = platform::sync_folder(parent);
  return ok();
}

}  // namespace velnar
