#include "projects/hosts.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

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

// The lines of a text: cut after every LF, a CR right before the LF belonging to the ending; a
// final piece without LF is a line when it is not empty.
std::vector<std::string_view> hosts_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

// A line as the block holds it: the loopback address and one valid name.
bool is_block_entry(std::string_view trimmed) {
  const auto pieces = split_unicode_space(trimmed);
  return pieces.size() == 2 && pieces[0] == kLoopback && is_test_domain(pieces[1]);
}

enum class LineRole {
  User,     // outside every block: the user's
  Marker,   // a start or end marker
  Managed,  // inside a block
};

// Walks the lines and tells each one's role. A start marker with an end marker somewhere after it
// opens a block up to that marker. A start marker with none after it (a block whose end was lost)
// takes only the lines that look like our entries: the first other line ends the block and stays
// the user's, with everything after it.
template <class Visit>
void walk_hosts_lines(std::span<const std::string_view> lines, Visit&& visit) {
  std::size_t after_last_end = 0;  // index past the last end marker
  for (std::size_t i = lines.size(); i > 0; --i) {
    if (trim_unicode_space(lines[i - 1]) == kHostsEndMarker) {
      after_last_end = i;
      break;
    }
  }
  bool inside = false;
  bool bounded = false;  // inside a block that no end marker closes
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view trimmed = trim_unicode_space(lines[i]);
    if (trimmed == kHostsEndMarker) {
      inside = false;
      visit(lines[i], trimmed, LineRole::Marker);
    } else if (trimmed == kHostsStartMarker) {
      if (!inside) bounded = i >= after_last_end;
      inside = true;
      visit(lines[i], trimmed, LineRole::Marker);
    } else if (inside && !(bounded && !is_block_entry(trimmed))) {
      visit(lines[i], trimmed, LineRole::Managed);
    } else {
      inside = false;
      visit(lines[i], trimmed, LineRole::User);
    }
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

std::string rebuild_hosts_text(std::string_view current, const std::vector<std::string>& names) {
  const std::string_view ending =
      current.empty() || current.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const auto lines = hosts_lines(current);
  std::vector<std::string_view> kept;
  walk_hosts_lines(lines, [&](std::string_view line, std::string_view, LineRole role) {
    if (role == LineRole::User) kept.push_back(line);
  });
  while (!kept.empty() && trim_unicode_space(kept.back()).empty())
    kept.pop_back();

  std::vector<std::string_view> valid;
  for (const std::string& name : names) {
    if (is_test_domain(name)) valid.push_back(name);
  }
  std::sort(valid.begin(), valid.end());
  valid.erase(std::unique(valid.begin(), valid.end()), valid.end());

  std::string text;
  text.reserve(current.size() + valid.size() * 32 + 96);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += ending;
    text += kept[i];
  }
  if (valid.empty()) {
    text += ending;
    return text;
  }
  if (!kept.empty()) {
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
  const auto lines = hosts_lines(text);
  walk_hosts_lines(lines, [&](std::string_view, std::string_view trimmed, LineRole role) {
    if (role != LineRole::Managed) return;
    const auto pieces = split_unicode_space(trimmed);
    if (pieces.size() >= 2) names.emplace_back(pieces[1]);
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
