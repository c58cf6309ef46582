#include "app/text_file.hpp"

#include <sys/types.h>
#include <unistd.h>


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

// A new file holding `text` with exactly the bits (and owner) asked for; on failure nothing of it
// is left.
Status write_new_file(const fs::path& temp, std::string_view text, const NewFile& file) {
  platform::UniqueFd fd =
      TRY(io_result(platform::open_write(temp, {.mode = file.bits, .exclusive = true}), temp));
  auto written = [&]() -> platform::SysResult<void> {
    if (file.owner && (file.owner->uid != ::geteuid() || file.owner->gid != ::getegid())) {
      if (auto chown = platform::set_file_owner(fd, file.owner->uid, file.owner->gid); !chown) {
        return chown;
      }
    }
    // The umask must not decide the bits (and a change of owner may have cleared some).
    if (auto set = platform::set_file_mode(fd, file.bits); !set) return set;
    if (auto all = platform::write_all(fd, text); !all) return all;
    if (file.synced) {
      if (auto sync = platform::sync_file(fd); !sync) return sync;
    }
    return fd.close();
  }();
  if (!written) {
    fd.reset();
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(AppError::io(written.error(), temp));
  }
  return ok();
}

// A unique name beside `path`, so two writers of one file never share (and truncate) a temporary.
fs::path temporary_beside(const fs::path& path) {
  return fs::path(path.native() + ".tmp-" + random_hex(6));
}

// Writes a whole file through a temporary and a rename.
Status replace_file(const fs::path& path, std::string_view text, const NewFile& file) {
  const fs::path temp = temporary_beside(path);
  TRY(write_new_file(temp, text, file));
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    const std::error_code error = ec;
    fs::remove(temp, ec);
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

  const fs::path temp = temporary_beside(path);
  TRY(write_new_file(temp, text, file));
  fs::rename(temp, path, ec);
  if (ec) {
    const std::error_code error = ec;
    fs::remove(temp, ec);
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
