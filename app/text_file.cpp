#include "app/text_file.hpp"

#include <sys/types.h>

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

// A new file holding `text` with exactly `bits`; on failure nothing of it is left.
Status write_new_file(const fs::path& temp, std::string_view text, mode_t bits) {
  platform::UniqueFd fd =
      TRY(io_result(platform::open_write(temp, {.mode = bits, .exclusive = true}), temp));
  auto written = [&]() -> platform::SysResult<void> {
    // The umask must not decide the bits.
    if (auto set = platform::set_file_mode(fd, bits); !set) return set;
    if (auto all = platform::write_all(fd, text); !all) return all;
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

}  // namespace

Result<std::string> read_text_file(const fs::path& path) {
  return io_result(platform::read_file(path), path);
}

Status write_if_changed(const fs::path& path, std::string_view text, FileMode mode) {
  std::error_code ec;
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(AppError::io(ec, parent));
  }
  const mode_t bits = mode_bits(mode);
  const auto perms = static_cast<fs::perms>(bits);
  const bool exists = fs::is_regular_file(path, ec);
  if (exists) {
    if (auto current = read_text_file(path); current && *current == text) {
      // Same text: touch nothing, but a file that must be private or executable gets its bits.
      const fs::file_status status = fs::status(path, ec);
      if (!ec && (status.permissions() & fs::perms::mask) != perms) {
        fs::permissions(path, perms, ec);
      }
      return ok();
    }
  }

  // A unique temporary name, so two writers of one file never share (and truncate) a temporary.
  const fs::path temp = fs::path(path.native() + ".tmp-" + random_hex(6));
  TRY(write_new_file(temp, text, bits));

  if (exists) {
    const fs::path backup = fs::path(path.native() + ".bak");
    fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec);
    // A backup of a secret stays private.
    if (!ec) fs::permissions(backup, perms & static_cast<fs::perms>(0666), ec);
  }
  fs::rename(temp, path, ec);
  if (ec) {
    const std::error_code error = ec;
    fs::remove(temp, ec);
    return fail(AppError::io(error, path));
  }
  return ok();
}

}  // namespace velnar
