/*
 * Parsers for the text of /proc files: a process's stat, statm, status and command line, the boot
 * time in /proc/stat, the TCP socket tables and a descriptor's socket link. Each takes a
 * string_view and reads no file itself; its callers supply the text. Text that lacks the expected
 * shape yields none, and a table row that lacks it is passed over. Every number goes through one
 * helper that rejects any leftover character.
 */
#include "platform/procfs.hpp"

#include <array>
#include <charconv>

namespace velnar::platform {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Splits at runs of blanks (spaces, tabs, line ends).
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i]))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i]))
      ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The longest command name the kernel keeps (TASK_COMM_LEN less its NUL).
constexpr std::size_t kCommLength = 15;

// The whole text must be the number. "12x" gives none because parsing stops at the x, empty text
// gives none, and a value too large for T fails in from_chars and gives none as well.
template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // The name lies between the first '(' and the last ')' because a command name may itself hold
  // parentheses or blanks. For example, "7 (a) b) S 1 ..." gives the name "a) b" and then reads on
  // from the state "S".
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  // After the name: state (field 3), parent (4), ..., start time (22). Read in place: every
  // process of the machine passes through here on each full reading of the table.
  std::array<std::string_view, 20> rest;
  std::size_t count = 0;
  std::size_t i = close + 1;
  // Exactly twenty fields after the name are required: rest[0] is field 3 and rest[19] is field
  // 22. Text that ends sooner gives none instead of a short row.
  while (count < rest.size()) {
    while (i < text.size() && is_blank(text[i]))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i]))
      ++i;
    if (i == start) return std::nullopt;
    rest[count++] = text.substr(start, i - start);
  }
  const auto parent = number<int>(rest[1]);
  const auto group = number<int>(rest[2]);
  const auto session = number<int>(rest[3]);
  const auto start = number<std::uint64_t>(rest[19]);
  // The state must be a single letter; anything longer means the fields were not split where
  // expected.
  if (rest[0].size() != 1 || !parent || !group || !session || !start) return std::nullopt;
  return ProcStat{std::string(text.substr(open + 1, close - open - 1)),
                  rest[0][0],
                  *parent,
                  *group,
                  *session,
                  *start};
}

std::optional<std::uint64_t> parse_statm_resident_pages(std::string_view text) {
  const auto parts = fields(text);
  if (parts.size() < 2) return std::nullopt;
  return number<std::uint64_t>(parts[1]);
}

std::optional<std::uint64_t> parse_boot_time(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto parts = fields(text.substr(start, end - start));
    // Only a line of exactly two fields starting with "btime" counts, so a line such as "btime"
    // alone or with extra words is skipped.
    if (parts.size() == 2 && parts[0] == "btime") return number<std::uint64_t>(parts[1]);
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<ListenRow> parse_listen_rows(std::string_view table) {
  constexpr std::string_view kListen = "0A";
  std::vector<ListenRow> rows;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    // sl, local address:port, remote address:port, state, queues, timer, retransmits, uid,
    // timeout, inode, ...
    const auto parts = fields(table.substr(start, end - start));
    start = end + 1;
    // The state column is hexadecimal, and "0A" is the listening state. Rows with fewer than ten
    // fields, such as the header, drop out here.
    if (parts.size() < 10 || parts[3] != kListen) continue;
    const std::size_t colon = parts[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    // The port follows the last colon and is hexadecimal. For example, "0100007F:1F90" gives port
    // 8080.
    const auto port = number<std::uint16_t>(parts[1].substr(colon + 1), 16);
    const auto inode = number<std::uint64_t>(parts[9]);
    const auto uid = number<std::uint32_t>(parts[7]);
    if (!port || !inode || !uid) continue;
    rows.push_back({*port, *inode, *uid});
  }
  return rows;
}

std::optional<std::uint64_t> parse_socket_link(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  // Only a link of the form "socket:[12345]" yields a number, here 12345. A link to an ordinary
  // file gives none.
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  return number<std::uint64_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

std::optional<std::uint32_t> parse_status_uid(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto parts = fields(text.substr(start, end - start));
    // The first number after "Uid:" is the real user id; any later ids on the line are ignored.
    if (parts.size() >= 2 && parts[0] == "Uid:") return number<std::uint32_t>(parts[1]);
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> program_in_command_line(std::string_view cmdline,
                                                   std::string_view comm) {
  // An empty command name would make every path's base name match a 15-character prefix test
  // trivially, so it gives none.
  if (comm.empty()) return std::nullopt;
  std::size_t i = 0;
  while (i < cmdline.size()) {
    const auto separator = [](char c) { return c == '\0' || c == ' ' || c == '\t'; };
    while (i < cmdline.size() && separator(cmdline[i]))
      ++i;
    const std::size_t start = i;
    while (i < cmdline.size() && !separator(cmdline[i]))
      ++i;
    const std::string_view word = cmdline.substr(start, i - start);
    // Only absolute paths count. A trailing separator leaves an empty word, which is skipped here,
    // and the loop then ends.
    if (!word.starts_with('/')) continue;
    const std::string_view name = word.substr(word.rfind('/') + 1);
    // A command name of full length may have been cut by the kernel, so a prefix match is enough.
    // For example, comm "abcdefghijklmno" matches "/opt/abcdefghijklmnopq".
    if (name == comm || (comm.size() == kCommLength && name.starts_with(comm))) {
      return std::string(word);
    }
  }
  return std::nullopt;
}

std::string_view exe_link_path(std::string_view link) {
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" to the target of a program whose file was removed; only the
  // path before it is kept.
  if (link.ends_with(kDeleted)) link.remove_suffix(kDeleted.size());
  return link;
}

}  // namespace velnar::platform
