#include "components/extract.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/path_text.hpp"
#include "platform/fd.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = 8192;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

std::vector<std::string_view> split_components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && is_separator(name[i]))
      ++i;
    const std::size_t start = i;
    while (i < name.size() && !is_separator(name[i]))
      ++i;
    if (i > start) parts.push_back(name.substr(start, i - start));
  }
  return parts;
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

bool is_drive(std::string_view component) {
  return component.size() == 2 && component[1] == ':' &&
         ((component[0] >= 'a' && component[0] <= 'z') ||
          (component[0] >= 'A' && component[0] <= 'Z'));
}

// Removes what Windows would read as the start of an absolute path: "\\server\share",
// "\\?\C:", "\\?\UNC\server\share", "\\.\device", "C:" and leading separators.
std::vector<std::string_view> drop_root(std::string_view name) {
  std::vector<std::string_view> parts = split_components(name);
  std::size_t skip = 0;
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    if (!parts.empty() && (parts[0] == "?" || parts[0] == ".")) {
      skip = 1;
      if (parts.size() > 1 && equals_upper(parts[1], "UNC")) {
        skip = 4;  // the marker, UNC, server and share
      } else if (parts.size() > 1) {
        skip = 2;  // a drive, a volume or a device
      }
    } else {
      skip = 2;  // server and share
    }
  } else if (!parts.empty() && name.size() >= 2 && is_drive(name.substr(0, 2))) {
    // "C:foo" and "C:\foo" alike: the drive goes, the rest stays.
    if (parts[0].size() == 2) {
      skip = 1;
    } else {
      parts[0].remove_prefix(2);
    }
  }
  parts.erase(parts.begin(),
              parts.begin() + static_cast<std::ptrdiff_t>(std::min(skip, parts.size())));
  return parts;
}

bool is_device_digit(std::string_view rest) {
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  // Superscript one to three are in Latin-1, four to nine in the superscripts block.
  if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  return rest.size() == 3 && rest[0] == '\xE2' && rest[1] == '\x81' &&
         static_cast<unsigned char>(rest[2]) >= 0xB4 && static_cast<unsigned char>(rest[2]) <= 0xB9;
}

bool is_device_name(std::string_view component) {
  std::string_view base = component.substr(0, component.find_first_of(".:"));
  while (!base.empty() && (base.back() == '.' || base.back() == ' '))
    base.remove_suffix(1);
  for (std::string_view device :
       {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$", "CONFIG$"}) {
    if (equals_upper(base, device)) return true;
  }
  if (base.size() < 4) return false;
  return (equals_upper(base.substr(0, 3), "COM") || equals_upper(base.substr(0, 3), "LPT")) &&
         is_device_digit(base.substr(3));
}

std::size_t utf16_length(std::string_view text) {
  return static_cast<std::size_t>(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
          .length());
}

// The archive handle; discarded (never written back) when it goes.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

AppError open_failed(const fs::path& archive, zip_error_t* error) {
  return AppError::internal(
      fmt::format("zip açılamadı ({}): {}", archive.string(), zip_error_strerror(error)));
}

AppError open_failed(const fs::path& archive, int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  AppError result = open_failed(archive, &error);
  zip_error_fini(&error);
  return result;
}

std::optional<std::string> entry_safe_name(zip_t* zip, zip_uint64_t index) {
  // The default encoding rule reads a name as UTF-8 when it is valid UTF-8 (or flagged so) and as
  // code page 437 otherwise, and hands it over as UTF-8.
  const char* name = zip_get_name(zip, index, ZIP_FL_ENC_GUESS);
  if (name == nullptr) return std::nullopt;
  return safe_entry_name(name);
}

std::string first_component(std::string_view name) {
  return std::string(name.substr(0, name.find('/')));
}

// The execute bits a file entry brings, when the archive was made on a Unix system. Links and
// other special entries bring none: they are written as plain files.
mode_t archive_execute_bits(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0 ||
      opsys != ZIP_OPSYS_UNIX) {
    return 0;
  }
  const mode_t mode = static_cast<mode_t>(attributes >> 16);
  if ((mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG) return 0;
  return mode & 0111;
}

// How the copy of one entry ended.
enum class Copied { Whole, PastDeclaredSize };

// Copies an entry's bytes, never more than the `declared` size its header gives. The reader
// inflates a deflated entry until its stream ends, whatever the header says, and the CRC-32 it
// checks is that of every byte it gave: a header may declare ten bytes over a stream that inflates
// to gigabytes and still pass. Counting here is what bounds the bytes written (the declared sizes
// add up to no more than the cap).
Result<Copied> extract_file(zip_t* zip, zip_uint64_t index, const fs::path& archive,
                            const fs::path& out, std::uint64_t declared) {
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  if (ec) return fail(AppError::io(ec, out.parent_path()));

  ZipFileHandle entry(zip_fopen_index(zip, index, 0));
  if (!entry) return fail(open_failed(archive, zip_get_error(zip)));

  // O_NOFOLLOW: the staging folder is ours and holds no links, and it must stay that way.
  platform::UniqueFd fd =
      TRY(io_result(platform::open_write(out, {.follow_links = false}), out));

  std::array<char, kBufferSize> buffer;
  std::uint64_t written = 0;
  while (true) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) {
      zip_error_t* error = zip_file_get_error(entry.get());
      if (zip_error_code_zip(error) == ZIP_ER_CRC)
        return fail(AppError::io_text("Invalid checksum"));
      return fail(AppError::io_text(zip_error_strerror(error)));
    }
    if (n == 0) break;
    const auto size = static_cast<std::uint64_t>(n);
    if (size > declared - written) return Copied::PastDeclaredSize;
    TRY(io_result(platform::write_all(fd, std::string_view(buffer.data(), size)), out));
    written += size;
  }

  if (const mode_t exec = archive_execute_bits(zip, index); exec != 0) {
    const mode_t current = TRY(io_result(platform::file_mode(fd), out));
    TRY(io_result(platform::set_file_mode(fd, archive_file_mode(current, exec)), out));
  }
  TRY(io_result(fd.close(), out));
  return Copied::Whole;
}

// Whatever is at the target (links followed) stops an extraction before it reads anything.
Status target_absent(const fs::path& target) {
  std::error_code ec;
  if (fs::exists(fs::status(target, ec))) {
    return fail(AppError::invalid_input(fmt::format("hedef zaten var: {}", target.string())));
  }
  return ok();
}

// The uncompressed size an entry's header declares; none when it cannot be read.
std::optional<std::uint64_t> declared_size(zip_t* zip, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  return stat.size;
}

// The bytes the entries to extract declare, added up; none when an entry's size cannot be read.
std::optional<std::uint64_t> declared_total(zip_t* zip, zip_int64_t count) {
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* stored = zip_get_name(zip, i, ZIP_FL_ENC_GUESS);
    if (stored == nullptr || !safe_entry_name(stored)) continue;  // never extracted
    const auto size = declared_size(zip, i);
    if (!size) return std::nullopt;
    if (*size > UINT64_MAX - total) return UINT64_MAX;
    total += *size;
  }
  return total;
}

}  // namespace

bool valid_windows_file_name(std::string_view component) {
  if (component.empty() || utf16_length(component) >= 256) return false;
  for (const char c : component) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  if (component.back() == ' ' || component.back() == '.') return false;
  return !is_device_name(component);
}

std::optional<std::string> safe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  for (std::string_view part : drop_root(name)) {
    if (part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    if (!valid_windows_file_name(part)) return std::nullopt;
    kept.push_back(part);
  }
  std::string out;
  for (std::string_view part : kept) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

fs::path staging_path(const fs::path& target) {
  fs::path t = target;
  if (!t.has_filename()) t = t.parent_path();
  return t.parent_path() / fmt::format(".{}.partial", path_text(t.filename()));
}

Result<fs::path> begin_staging(const fs::path& target) {
  TRY(target_absent(target));
  std::error_code ec;
  const fs::path staging = staging_path(target);
  const auto staging_status = fs::symlink_status(staging, ec);
  if (!ec && fs::exists(staging_status)) {
    // Left by an earlier failed run. Only a real folder is cleared; anything else is not ours.
    if (!fs::is_directory(staging_status)) return fail(AppError::io_errno(ENOTDIR, staging));
    fs::remove_all(staging, ec);
    if (ec) return fail(AppError::io(ec, staging));
  }
  fs::create_directories(staging, ec);
  if (ec) return fail(AppError::io(ec, staging));
  return staging;
}

Status publish_staging(const fs::path& staging, const fs::path& target) {
  return io_result(platform::rename_no_replace(staging, target), target);
}

mode_t archive_file_mode(mode_t created, mode_t archive_mode) {
  // Execute only where reading is allowed, so the umask still decides who may use the file.
  return (created & 0644) | (archive_mode & 0111 & ((created & 0444) >> 2));
}

std::uint64_t extraction_cap(std::uint64_t archive_size) {
  const std::uint64_t scaled =
      archive_size > UINT64_MAX / kExtractRatio ? UINT64_MAX : archive_size * kExtractRatio;
  return std::max(scaled, kExtractFloor);
}

AppError oversized_entry_error() {
  return AppError::io_text("File is larger than its declared uncompressed size");
}

AppError extraction_cap_error(std::uint64_t max_bytes) {
  return AppError::io_text(fmt::format("arşivin açılmış boyutu {} bayt sınırını aşıyor", max_bytes));
}

Status extract_zip(const fs::path& archive, const fs::path& target, std::uint64_t max_bytes) {
  TRY(target_absent(target));

  platform::UniqueFd archive_fd = TRY(io_result(platform::open_read(archive), archive));
  int zip_error = 0;
  ZipHandle zip(zip_fdopen(archive_fd.get(), ZIP_RDONLY, &zip_error));
  if (!zip) return fail(open_failed(archive, zip_error));
  archive_fd.release();  // zip_fdopen takes the descriptor only on success
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) return fail(open_failed(archive, zip_get_error(zip.get())));
  // Decided before anything is written: an archive that would pass the cap places nothing.
  if (const auto total = declared_total(zip.get(), count); !total || *total > max_bytes) {
    return fail(extraction_cap_error(max_bytes));
  }

  // The common top folder, decided on the safe names only.
  std::vector<std::string> names;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    if (auto name = entry_safe_name(zip.get(), i)) names.push_back(std::move(*name));
  }
  std::optional<std::string> top;
  if (!names.empty() && !names.front().empty()) {
    const std::string first = first_component(names.front());
    bool all_share = true;
    bool any_nested = false;
    for (const std::string& n : names) {
      if (n.empty() || first_component(n) != first) all_share = false;
      if (n.find('/') != std::string::npos) any_nested = true;
    }
    if (all_share && any_nested) top = first;
  }

  const fs::path staging = TRY(begin_staging(target));

  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* stored = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
    if (stored == nullptr) return fail(open_failed(archive, zip_get_error(zip.get())));
    auto safe = safe_entry_name(stored);
    if (!safe) continue;
    std::string relative = std::move(*safe);
    if (top && first_component(relative) == *top) {
      const std::size_t slash = relative.find('/');
      relative = slash == std::string::npos ? std::string() : relative.substr(slash + 1);
    }
    if (relative.empty()) continue;

    const fs::path out = staging / relative;
    const std::string_view stored_name(stored);
    if (is_separator(stored_name.back())) {
      std::error_code ec;
      fs::create_directories(out, ec);
      if (ec) return fail(AppError::io(ec, out));
      continue;
    }
    // Every entry extracted here had its size read by declared_total.
    const std::uint64_t declared = declared_size(zip.get(), i).value_or(0);
    if (TRY(extract_file(zip.get(), i, archive, out, declared)) == Copied::PastDeclaredSize) {
      // Unlike a damaged entry, an archive that lies about its sizes is not worth keeping for
      // the next call.
      std::error_code ec;
      fs::remove_all(staging, ec);
      return fail(oversized_entry_error());
    }
  }

  return publish_staging(staging, target);
}

}  // namespace velnar
