#pragma once
// The hosts file's managed block: the one region of the system's hosts file that belongs to us, a
// run of "127.0.0.1 <name>.test" lines between a start and an end marker line. Every other line is
// the user's and survives each rewrite. Pure text functions, plus reading and writing the file.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "platform/target.hpp"

namespace velnar {

// "# >>> Velnar — bu bölüm Velnar tarafından yönetilir" (57 bytes) and "# <<< Velnar".
inline constexpr std::string_view kHostsStartMarker =
    "# >>> Velnar \xE2\x80\x94 bu b\xC3\xB6l\xC3\xBCm Velnar taraf\xC4\xB1ndan y\xC3\xB6netilir";
inline constexpr std::string_view kHostsEndMarker = "# <<< Velnar";
// The variable that names another hosts file (tests, portable setups).
inline constexpr const char* kHostsFileVariable = "VELNAR_HOSTS_FILE";
// Appended to the hosts file's name for the copy of the text before the last rewrite.
inline constexpr std::string_view kHostsBackupSuffix = ".velnar.bak";

// Whether a name may stand in the block: 6 to 253 bytes ending in ".test", labels of 1 to 63 bytes
// of a-z, 0-9 and '-', no label beginning or ending with '-'.
bool is_test_domain(std::string_view name);

// The hosts file to manage. VELNAR_HOSTS_FILE, when present, is the path as it stands (even when
// empty: that path is then unusable, never a fall-back to the system's file). Otherwise Windows:
// %SystemRoot% (C:\Windows when unset) \System32\drivers\etc\hosts; Linux: /etc/hosts.
std::filesystem::path hosts_file_path(const EnvLookup& env,
                                      platform::Target target = platform::kTarget);
std::filesystem::path hosts_file_path();

// The new file text for the current text and the wanted names: the user's lines (every old block
// removed, trailing blank lines dropped), one blank line, and a block of the valid names in byte
// order without repeats; no block at all when no name is valid. CR LF endings throughout when the
// current text has any CR LF or is empty, else LF.
std::string rebuild_hosts_text(std::string_view current, const std::vector<std::string>& names);

// Sorts names in ascending byte order. A radix sort on the names' bytes: linear in the bytes it
// looks at, where comparing sorts spend n log n comparisons of the long prefixes names share.
void sort_names(std::vector<std::string_view>& names);

// The names the block(s) of a text list, in file order with repeats: the second word of every
// line inside a block, unchecked.
std::vector<std::string> parse_hosts_block(std::string_view text);

// The hosts file's text: a missing file is the empty text. A file that cannot be read, an empty
// path, or bytes that are not UTF-8 are Io: such a file must never be replaced by a text rebuilt
// from nothing.
[[nodiscard]] Result<std::string> read_hosts_text(const std::filesystem::path& path);

// Writes the new text over the hosts file: the old text (when not empty) first to the backup beside
// it, then the new one through a temporary that keeps the file's mode and owner, everything synced
// (a bind-mounted file is rewritten in place). A hosts file that is a symbolic link stays one: the
// file it leads to is written, with its backup and temporary in that file's folder; a link that
// leads nowhere is Io and nothing is written. Io when the hosts file was not written; the backup
// is best effort.
[[nodiscard]] Status write_hosts_file(const std::filesystem::path& path, std::string_view old_text,
                                      std::string_view new_text);

}  // namespace velnar
