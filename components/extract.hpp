#pragma once
// Zip extraction into a directory that does not exist yet: everything goes into a hidden staging
// folder beside the target, and only a complete extraction appears at the target, by one rename
// that never replaces anything already there.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace velnar {

// The path an archive entry may be extracted to, relative and with "/" between components, or
// none when the name cannot be kept inside the extraction folder. A leading drive, share or root
// is dropped, "." components vanish, ".." removes the component before it (none when nothing is
// left to remove), and every component must be a valid Windows file name, so an archive behaves
// the same wherever it is unpacked. The result may be empty (a name that is only a root).
std::optional<std::string> safe_entry_name(std::string_view name);

// Whether a single path component is a valid Windows file name: under 256 UTF-16 units, none of
// < > : " / \ | ? * or control characters, no trailing space or dot, no device name (CON, NUL,
// COM1, LPT¹, ...).
bool valid_windows_file_name(std::string_view component);

// A few kilobytes of archive can unpack to gigabytes of zeros. One archive may unpack to at most
// 20 times its declared download size, and never less than 512 MiB is allowed.
inline constexpr std::uint64_t kExtractRatio = 20;
inline constexpr std::uint64_t kExtractFloor = std::uint64_t{512} << 20;

// The most bytes an archive of `archive_size` bytes may unpack to (saturating, never overflows).
std::uint64_t extraction_cap(std::uint64_t archive_size);

// Unpacks `archive` into `target`, which must not exist. When every entry lies in one common top
// folder, that level is dropped. Entries without a safe name are skipped silently. File entries
// keep the execute bits their archive gives them (never more than 0755); links stored in an
// archive become plain files. A failure leaves the staging folder for the next call to clear.
// When the files would add up to more than `max_bytes` (the sizes the archive declares), it fails
// with Io naming the cap before any file is written, and nothing is placed. An entry that yields
// more bytes than it declares fails with Io "File is larger than its declared uncompressed size"
// once it reaches its declared size, and the staging folder is removed: the bytes written never
// pass the cap.
[[nodiscard]] Status extract_zip(const std::filesystem::path& archive,
                                 const std::filesystem::path& target,
                                 std::uint64_t max_bytes = kExtractFloor);

// The staging folder of a target: ".<name>.partial" beside it.
std::filesystem::path staging_path(const std::filesystem::path& target);

// What every extraction shares, whatever the archive's format.
//
// The target must not exist (InvalidInput "hedef zaten var: {}"); a staging folder left by an
// earlier failed run is removed (only a real folder: anything else there is not ours), and an
// empty one is made. Answers its path.
[[nodiscard]] Result<std::filesystem::path> begin_staging(const std::filesystem::path& target);
// Moves the finished staging folder to the target; an entry that appeared at the target in the
// meantime is never replaced.
[[nodiscard]] Status publish_staging(const std::filesystem::path& staging,
                                     const std::filesystem::path& target);

// The mode of a file written from an archive: the bits it was created with (the umask had its
// say), plus the execute bits the archive gives it, each only where reading is allowed. Nothing
// beyond 0755 (no set-id bits, no write for others) can come from an archive.
mode_t archive_file_mode(mode_t created, mode_t archive_mode);

// Io "File is larger than its declared uncompressed size": an entry held more than its header
// declares.
AppError oversized_entry_error();

// Io "arşivin açılmış boyutu {} bayt sınırını aşıyor".
AppError extraction_cap_error(std::uint64_t max_bytes);

}  // namespace velnar
