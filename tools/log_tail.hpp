#pragma once
// The end of a log file as text: what the doctor's log scan matches and the project log viewer
// shows. Servers keep their logs open and growing, so only the last part is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velnar {

// At most this many bytes are read from the end of a log.
inline constexpr std::uint64_t kLogTailBytes = 262144;
// At most this many lines are returned.
inline constexpr std::size_t kLogTailLines = 300;

// The last kLogTailLines lines of the last kLogTailBytes of the file, read leniently as UTF-8
// (U+FFFD for ill-formed bytes), joined by line feeds with none after the last. A line ends at a
// line feed (a carriage return before it belongs to the ending). When the read starts inside the
// file, its first line is dropped: it is most likely cut. A file that cannot be opened gives the
// empty text; a size that cannot be read counts as 0 and a read error keeps what was read. Never
// fails.
std::string tail_log(const std::filesystem::path& path);

}  // namespace velnar
