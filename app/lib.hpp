#pragma once
// Small helpers shared by every layer: versions, output shortening, path text and comparison, fixed
// folder paths, program lookup on PATH, the one writer of generated files, random tokens and the
// local phpMyAdmin address.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"

namespace velnar {

namespace fs = std::filesystem;

using Version = std::vector<std::uint32_t>;

// "8.3.14" -> {8, 3, 14}. One to four pieces of ASCII digits (one leading '+' allowed), no blanks,
// no overflow; anything else gives none.
std::optional<Version> parse_version(std::string_view text);

// Newest first: compares element by element, a longer version ahead of its own prefix. Texts that
// do not parse come after every version and count as equal to each other, so a stable sort keeps
// their order (a strict weak order either way).
bool version_newer(std::string_view a, std::string_view b);

// The last n non-blank lines of a tool's output, joined with " ⏎ ".
std::string join_last_lines(std::string_view text, std::size_t n);

// A path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);

// Full Unicode lower-casing (root locale); invalid UTF-8 becomes U+FFFD.
std::string lower_unicode(std::string_view text);
// Lower-cases A-Z only (protocol words, file-name suffixes); every other byte stays.
std::string lower_ascii(std::string_view text);

// Path text for configuration files: backslashes become slashes, a leading "//?/" is dropped.
std::string to_forward_slashes(const fs::path& path);

// Path text for comparisons only: slashes become backslashes, lower-cased (full Unicode), the
// extended-length prefix and trailing separators removed.
std::string normalize_path_text(const fs::path& path);

// Whether `candidate` is `folder` or lies inside it, ignoring case and separator kind. An empty
// folder contains nothing: otherwise every path would count as the system's own.
bool path_is_within(const fs::path& folder, const fs::path& candidate);

fs::path php_ini_path(const fs::path& etc, std::string_view php_version);
fs::path opcache_dir(const fs::path& root, std::string_view php_version);
fs::path phpmyadmin_dir(const fs::path& root);
fs::path welcome_site_dir(const fs::path& root);

// Finds a program on PATH. On Linux: PATH entries split at ':', empty entries skipped (an empty
// entry would mean the current folder), the bare name that is a regular file with an execute bit.
std::optional<fs::path> find_in_path(std::string_view name);

// The same search with its inputs given, for both rule sets.
using FileProbe = std::function<bool(const std::string& candidate)>;
// Windows rules: PATH split at ';' with quotes removed, every PATHEXT extension (lower-cased,
// default ".COM;.EXE;.BAT;.CMD") tried per folder; the bare name is never tried.
std::optional<std::string> find_in_path_windows(const std::optional<std::string>& path_var,
                                                const std::optional<std::string>& pathext_var,
                                                std::string_view name, const FileProbe& is_file);
// A regular file, symbolic links followed.
bool is_file_at(const std::string& candidate);
// A regular file (symbolic links followed) that we may execute: what a POSIX PATH search accepts.
bool is_program_file(const std::string& candidate);
std::optional<std::string> find_in_path_posix(const std::optional<std::string>& path_var,
                                              std::string_view name, const FileProbe& is_program);

// Permission bits of a generated file.
enum class FileMode {
  Normal,      // 0644
  Private,     // 0600: files holding secrets or keys
  Executable,  // 0755: shims
};

// Writes `text` to `path` only when it differs from what the file holds: unique temporary file,
// one backup of the old text in "<path>.bak", rename into place. Creates the parent folder.
[[nodiscard]] Status write_if_changed(const fs::path& path, std::string_view text,
                                      FileMode mode = FileMode::Normal);

// Reads a whole file as text.
[[nodiscard]] Result<std::string> read_text_file(const fs::path& path);

// 2n lower-case hex characters from the operating system's random generator. Ends the process when
// the system cannot supply random bytes.
std::string random_hex(std::size_t n);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// "http://localhost/phpmyadmin/", or with ":<port>" when the port is not 80.
std::string phpmyadmin_url(std::uint16_t web_port);

}  // namespace velnar
