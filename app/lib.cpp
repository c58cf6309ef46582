/*
 * Small text, path and file helpers shared across the program. Versions become number lists
 * ordered newest first. Path text goes through ICU for display, configuration files and
 * case-insensitive Windows-style comparison. Program lookup splits a PATH-style variable and asks
 * a caller-supplied probe about each candidate, so both rule sets can run without the disk;
 * find_in_path connects the POSIX rules to the real environment and stat. Generated files pass
 * through write_if_changed, which reads the old text with read_text_file and names its temporary
 * with random_hex.
 */
#include "app/lib.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace velnar {

namespace {

// Keeps empty pieces and always returns at least one: "" gives one empty piece, and "a..b" gives
// "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// An empty line counts as blank, since all_of over no characters holds.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  });
}

mode_t mode_bits(FileMode mode) {
  switch (mode) {
    case FileMode::Private: return 0600;
    case FileMode::Executable: return 0755;
    case FileMode::Normal: break;
  }
  return 0644;
}

}  // namespace

std::string path_text(const fs::path& path) {
  std::string out;
  // Ill-formed UTF-8 in the native bytes becomes U+FFFD on the way in, and toUTF8String appends
  // the result to the empty string.
  icu::UnicodeString::fromUTF8(path.native()).toUTF8String(out);
  return out;
}

std::string lower_unicode(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // The root locale applies no language-specific rules, so the same text maps alike on every
  // machine; the byte length may change.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Bytes from 0x80 upward are untouched, so multi-byte UTF-8 sequences pass through intact.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<Version> parse_version(std::string_view text) {
  const auto pieces = split(text, '.');
  // split never returns an empty list, so in practice this enforces the piece count: "1.2.3.4.5"
  // fails.
  if (pieces.empty() || pieces.size() > 4) return std::nullopt;
  Version version;
  for (std::string_view piece : pieces) {
    // One '+' is stripped because from_chars refuses signs for unsigned types: "+8.3" gives {8,
    // 3}, while "++8" leaves "+8" and fails.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Rejects trailing characters ("14rc1" stops at 'r') and values above 4294967295, which
    // from_chars reports as out of range.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    version.push_back(value);
  }
  return version;
}

bool version_newer(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  // Vectors compare lexicographically: {8, 10} beats {8, 9}, and {8, 3, 0} beats its prefix {8,
  // 3}.
  if (va && vb) return *va > *vb;
  // Versions ahead of texts that are none; such texts are equal among themselves, so a stable
  // sort keeps them in the order they were collected.
  return va.has_value() && !vb.has_value();
}

std::string join_last_lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> kept;
  auto lines = split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // text ended with a line feed
  for (std::string_view line : lines) {
    // Drops the carriage return of a CRLF ending before the blank test.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) kept.push_back(line);
  }
  // With "x\ny\n\nz\n" and n = 2, the kept lines are x, y and z, from is 1, and the result is "y ⏎
  // z"; n = 0 gives "".
  const std::size_t from = kept.size() > n ? kept.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (i != from) out += " \u23CE ";
    out += kept[i];
  }
  return out;
}

std::string to_forward_slashes(const fs::path& path) {
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  // The replacement has already turned the extended-length prefix into //?/, so it is matched in
  // that form.
  if (text.starts_with("//?/")) text.erase(0, 4);
  return text;
}

std::string normalize_path_text(const fs::path& path) {
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  // Lower-casing before the prefix check does no harm because the prefix has no letters. "C:/Dir/"
  // ends as "c:\dir", and a path made only of separators ends empty.
  text = lower_unicode(text);
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

bool path_is_within(const fs::path& folder, const fs::path& candidate) {
  const std::string base = normalize_path_text(folder);
  // Every string starts with the empty string, so without this guard everything would be inside.
  if (base.empty()) return false;
  const std::string item = normalize_path_text(candidate);
  // The separator check puts "c:\velnar\www" inside "c:\velnar" but not "c:\velnar-old".
  return item == base || (item.size() > base.size() && item.starts_with(base) &&
                          item[base.size()] == '\\');
}

fs::path php_ini_path(const fs::path& etc, std::string_view php_version) {
  return etc / "php" / php_version / "php.ini";
}
fs::path opcache_dir(const fs::path& root, std::string_view php_version) {
  return root / "tmp" / "opcache" / php_version;
}
fs::path phpmyadmin_dir(const fs::path& root) { return root / "apps" / "phpmyadmin"; }
fs::path welcome_site_dir(const fs::path& root) { return root / "www" / "localhost"; }

std::optional<std::string> find_in_path_windows(const std::optional<std::string>& path_var,
                                                const std::optional<std::string>& pathext_var,
                                                std::string_view name, const FileProbe& is_file) {
  if (!path_var) return std::nullopt;
  std::vector<std::string> extensions;
  // The default applies only when PATHEXT is unset; a set but empty PATHEXT yields no extensions
  // and so no candidates.
  const std::string pathext = pathext_var.value_or(".COM;.EXE;.BAT;.CMD");
  for (std::string_view ext : split(pathext, ';')) {
    if (!ext.empty()) extensions.push_back(lower_unicode(ext));
  }
  for (std::string_view entry : split(*path_var, ';')) {
    std::string folder(entry);
    std::erase(folder, '"');
    for (const std::string& ext : extensions) {
      std::string candidate = folder;
      // A bare drive such as "C:" gets no backslash, giving "C:git.exe"; an empty entry leaves
      // just the name and extension.
      const bool needs_sep = !candidate.empty() && candidate.back() != '\\' &&
                             candidate.back() != '/' &&
                             !(candidate.size() == 2 && candidate[1] == ':');
      if (needs_sep) candidate += '\\';
      candidate += name;
      candidate += ext;
      // Folders are tried in PATH order, with extensions in PATHEXT order inside each folder, so
      // the earliest folder with any match wins.
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_in_path_posix(const std::optional<std::string>& path_var,
                                              std::string_view name, const FileProbe& is_program) {
  if (!path_var) return std::nullopt;
  for (std::string_view entry : split(*path_var, ':')) {
    if (entry.empty()) continue;
    std::string candidate(entry);
    // "/usr/bin/" and "/usr/bin" both give "/usr/bin/name".
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_file_at(const std::string& candidate) {
  struct stat st {};
  return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_program_file(const std::string& candidate) {
  struct stat st {};
  return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(candidate.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_in_path(std::string_view name) {
  const char* path_var = std::getenv("PATH");
  // An unset PATH finds nothing; no default search list is used.
  if (path_var == nullptr) return std::nullopt;
  auto found = find_in_path_posix(std::string(path_var), name, is_program_file);
  if (!found) return std::nullopt;
  return fs::path(*found);
}

Result<std::string> read_text_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io_errno(errno, path));
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // Reads interrupted by a signal are retried. errno is saved before close because close may
      // overwrite it.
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
  // If this check fails, exists stays false: the file is treated as new and gets no backup.
  const bool exists = fs::is_regular_file(path, ec);
  if (exists) {
    // A read failure or differing text falls through to a full rewrite.
    if (auto current = read_text_file(path); current && *current == text) {
      // Same text: touch nothing, but a file that must be private or executable gets its bits.
      struct stat st {};
      // Compares all twelve permission bits. A chmod failure here is ignored and the call still
      // succeeds.
      if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != bits) {
        ::chmod(path.c_str(), bits);
      }
      return ok();
    }
  }

  // A unique temporary name, so two writers of one file never share (and truncate) a temporary.
  const fs::path temp = fs::path(path.native() + ".tmp-" + random_hex(6));
  // O_EXCL refuses an existing name. The temporary sits beside the target, so the final rename
  // stays within one file system.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
  if (fd < 0) return fail(AppError::io_errno(errno, temp));
  auto give_up = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(AppError::io_errno(error, temp));
  };
  if (::fchmod(fd, bits) != 0) return give_up(errno);  // the umask must not decide the bits
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes at done; an empty text produces an
  // empty file.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a delayed write error, so its result decides whether the temporary survives.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(AppError::io_errno(error, temp));
  }

  if (exists) {
    const fs::path backup = fs::path(path.native() + ".bak");
    // The backup is made only once the new text is complete. A failed copy is not an error, and
    // the write proceeds.
    fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec);
    // The 0666 mask drops execute bits: an Executable file's backup gets 0644, while a Private one
    // keeps 0600.
    if (!ec) ::chmod(backup.c_str(), bits & 0666);  // a backup of a secret stays private
  }
  // rename replaces the target in one step, so readers see the old text or the new, never a
  // partial file.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(AppError::io_errno(error, path));
  }
  return ok();
}

std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  std::size_t filled = 0;
  while (filled < n) {
    // With flags 0, getrandom waits until the system source is initialised. It may return fewer
    // bytes than asked, hence the loop.
    const ssize_t got = ::getrandom(bytes.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal("işletim sistemi rastgele sayı üretemedi");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  // High nibble first: the byte 0xA7 becomes "a7", so n bytes give exactly 2n characters.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;  // cut short
    // Each continuation byte must match 10xxxxxx and adds six bits. E2 82 AC builds 0x20AC.
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      // For example, E0 80 80 decodes to 0 (overlong), ED A0 80 to 0xD800 (surrogate), and F4 90
      // 80 80 to 0x110000.
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string phpmyadmin_url(std::uint16_t web_port) {
  const std::string base =
      web_port == 80 ? std::string("http://localhost/") : fmt::format("http://localhost:{}/", web_port);
  return base + "phpmyadmin/";
}

}  // namespace velnar
