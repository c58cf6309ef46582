#include "projects/hosts.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "app/path_text.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "platform/fd.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLoopbackEntry = "127.0.0.1 ";
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kTestSuffix = ".test";

// Calls `visit` with each line of a text and the offset it starts at: cut after every LF, a CR
// right before the LF belonging to the ending; a final piece without LF is a line when it is not
// empty. The lines are visited in place: a hosts file can be large, and nothing here keeps them.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      visit(text.substr(start), start);
      return;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    visit(text.substr(start, end - start), start);
    start = lf + 1;
  }
}

// Where the last line that is an end marker starts; none without one. Only the places that hold
// the marker's text are looked at, each line once.
std::optional<std::size_t> last_end_marker(std::string_view text) {
  std::optional<std::size_t> last;
  for (std::size_t at = text.find(kHostsEndMarker); at != std::string_view::npos;
       at = text.find(kHostsEndMarker, at)) {
    const std::size_t lf = text.rfind('\n', at);
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (trim_unicode_space(text.substr(start, end - start)) == kHostsEndMarker) last = start;
    at = end;
  }
  return last;
}

// Whether `ending` stands in `text` at `at`; byte by byte, as the endings are one or two bytes.
bool ends_with_at(std::string_view text, std::size_t at, std::string_view ending) {
  if (text.size() - at < ending.size()) return false;
  for (std::size_t i = 0; i < ending.size(); ++i) {
    if (text[at + i] != ending[i]) return false;
  }
  return true;
}

// A line as the block holds it: the loopback address and one valid name.
bool is_block_entry(std::string_view trimmed) {
  const auto [address, rest] = cut_first_word(trimmed);
  if (address != kLoopback) return false;
  const auto [name, after] = cut_first_word(rest);
  return after.empty() && is_test_domain(name);
}

enum class LineRole {
  User,     // outside every block: the user's
  Marker,   // a start or end marker
  Managed,  // inside a block
};

// Walks the lines of a text and tells each one's role (and where it starts). A start marker with an
// end marker somewhere after it opens a block up to that marker. A start marker with none after it
// (a block whose end was lost) takes only the lines that look like our entries: the first other
// line ends the block and stays the user's, with everything after it.
template <class Visit>
void walk_hosts_lines(std::string_view text, Visit&& visit) {
  const std::optional<std::size_t> last_end = last_end_marker(text);
  bool inside = false;
  bool bounded = false;  // inside a block that no end marker closes
  for_each_line(text, [&](std::string_view line, std::size_t at) {
    const std::string_view trimmed = trim_unicode_space(line);
    if (trimmed == kHostsEndMarker) {
      inside = false;
      visit(line, trimmed, LineRole::Marker, at);
    } else if (trimmed == kHostsStartMarker) {
      if (!inside) bounded = !last_end || at > *last_end;
      inside = true;
      visit(line, trimmed, LineRole::Marker, at);
    } else if (inside && !(bounded && !is_block_entry(trimmed))) {
      visit(line, trimmed, LineRole::Managed, at);
    } else {
      inside = false;
      visit(line, trimmed, LineRole::User, at);
    }
  });
}

// Groups this small are left to a comparing sort.
constexpr std::size_t kRadixGroup = 24;
// Past this many shared bytes a group is left to a comparing sort as well, which bounds the
// recursion whatever the names.
constexpr std::size_t kRadixDepth = 32;

// Sorts `names`, which agree in their first `depth` bytes, by the byte at `depth` (a name that ends
// there first), then each group of equal bytes by the bytes after it.
void radix_sort(std::span<std::string_view> names, std::span<std::string_view> scratch,
                std::size_t depth) {
  if (names.size() <= kRadixGroup || depth >= kRadixDepth) {
    std::sort(names.begin(), names.end(), [depth](std::string_view a, std::string_view b) {
      return a.substr(depth) < b.substr(depth);
    });
    return;
  }
  const auto bucket = [depth](std::string_view name) -> std::size_t {
    return name.size() > depth ? static_cast<unsigned char>(name[depth]) + 1 : 0;
  };
  // start[b] is where bucket b begins once placed; bucket 0 holds the names that end at `depth`.
  std::array<std::uint32_t, 258> start{};
  for (std::string_view name : names)
    ++start[bucket(name) + 1];
  for (std::size_t b = 1; b < start.size(); ++b)
    start[b] += start[b - 1];
  std::array<std::uint32_t, 257> next;
  std::copy_n(start.begin(), next.size(), next.begin());
  for (std::string_view name : names)
    scratch[next[bucket(name)]++] = name;
  std::copy_n(scratch.begin(), names.size(), names.begin());
  for (std::size_t b = 1; b < 257; ++b) {
    const std::size_t count = start[b + 1] - start[b];
    if (count > 1)
      radix_sort(names.subspan(start[b], count), scratch.subspan(start[b], count), depth + 1);
  }
}

bool is_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

bool is_test_domain(std::string_view name) {
  if (name.size() < 6 || name.size() > 253 || !name.ends_with(kTestSuffix)) return false;
  std::string_view rest = name.substr(0, name.size() - kTestSuffix.size());
  while (true) {
    const std::size_t dot = rest.find('.');
    if (!is_label(rest.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

fs::path hosts_file_path(const EnvLookup& env, platform::Target target) {
  if (auto chosen = env(kHostsFileVariable)) return fs::path(*chosen);
  if (target == platform::Target::Windows) {
    return fs::path(
        windows_join(env("SystemRoot").value_or("C:\\Windows"), "System32\\drivers\\etc\\hosts"));
  }
  return fs::path("/etc/hosts");
}

fs::path hosts_file_path() {
  return hosts_file_path(process_env);
}

void sort_names(std::vector<std::string_view>& names) {
  std::vector<std::string_view> scratch(names.size());
  radix_sort(names, scratch, 0);
}

std::string rebuild_hosts_text(std::string_view current, const std::vector<std::string>& names) {
  const std::string_view ending =
      current.empty() || current.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string_view> valid;
  for (const std::string& name : names) {
    if (is_test_domain(name)) valid.push_back(name);
  }
  sort_names(valid);
  valid.erase(std::unique(valid.begin(), valid.end()), valid.end());

  // The user's lines, each followed by the ending, go into the new text; the last ending and any
  // blank lines before it are cut off after. Lines that already end so in the current text are
  // copied a run of many at a time.
  std::string text;
  text.reserve(current.size() + valid.size() * 32 + 96);
  std::size_t run_start = 0;  // the run of `current` still to be copied as it stands
  std::size_t run_end = 0;
  const auto flush = [&] {
    text += current.substr(run_start, run_end - run_start);
    run_start = run_end = 0;
  };
  std::size_t kept_end = 0;  // past the last user line that is not blank
  walk_hosts_lines(
      current, [&](std::string_view line, std::string_view trimmed, LineRole role, std::size_t at) {
        if (role != LineRole::User) return;
        if (run_end != run_start && run_end != at) flush();
        if (run_end == run_start) run_start = run_end = at;
        const std::size_t after = at + line.size();
        if (!trimmed.empty()) kept_end = text.size() + (after - run_start);
        if (ends_with_at(current, after, ending)) {
          run_end = after + ending.size();
        } else {
          run_end = after;
          flush();
          text += ending;
        }
      });
  flush();
  text.resize(kept_end);
  if (valid.empty()) {
    text += ending;
    return text;
  }
  if (kept_end > 0) {
    text += ending;
    text += ending;
  }
  text += kHostsStartMarker;
  text += ending;
  for (std::string_view name : valid) {
    text += kLoopbackEntry;
    text += name;
    text += ending;
  }
  text += kHostsEndMarker;
  text += ending;
  return text;
}

std::vector<std::string> parse_hosts_block(std::string_view text) {
  std::vector<std::string> names;
  walk_hosts_lines(
      text, [&](std::string_view, std::string_view trimmed, LineRole role, std::size_t) {
        if (role != LineRole::Managed) return;
        const std::string_view name = cut_first_word(cut_first_word(trimmed).second).first;
        if (!name.empty()) names.emplace_back(name);
      });
  return names;
}

namespace {

// The file a write replaces: the hosts file itself, or, when it is a symbolic link (distributions
// and containers link /etc/hosts), the file the link leads to, so that the link stays and its
// target gets the text. A link that leads nowhere is Io: nothing is written.
Result<fs::path> hosts_file_written(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path target = fs::canonical(path, ec);
  if (ec) return fail(AppError::io(ec, path));
  return target;
}

}  // namespace

Result<std::string> read_hosts_text(const fs::path& path) {
  if (path.empty()) return fail(AppError::io_text("hosts dosyasının yolu boş"));
  auto bytes = platform::read_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::string();
    return fail(AppError::io(bytes.error(), path));
  }
  if (!is_valid_utf8(*bytes)) {
    return fail(AppError::io_text(path_text(path) + ": UTF-8 metin değil"));
  }
  return std::move(*bytes);
}

Status write_hosts_file(const fs::path& path, std::string_view old_text,
                        std::string_view new_text) {
  if (path.empty()) return fail(AppError::io_text("hosts dosyasının yolu boş"));
  return write_if_changed(TRY(hosts_file_written(path)), new_text,
                          WriteSpec{.keep_owner = true,
                                    .synced = true,
                                    .backup_suffix = kHostsBackupSuffix,
                                    .current = old_text});
}

}  // namespace velnar
