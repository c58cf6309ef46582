#pragma once
// Parsers of the /proc files the process and listener tables read. Pure text in, values out, so
// the odd cases (a command name with blanks and parentheses, IPv6 rows, a socket link) are
// testable without the files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnar::platform {

// What /proc/<pid>/stat tells us.
struct ProcStat {
  std::string comm;  // the kernel's short command name, without the parentheses
  char state = '?';  // R, S, D, Z (ended, not yet reaped), ...
  int parent = 0;
  int group = 0;  // process group
  int session = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot
};

// The command name may itself hold blanks and ')', so the fields after it are found from the
// last ')'.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// /proc/<pid>/statm: the resident set in pages (its second field).
std::optional<std::uint64_t> parse_statm_resident_pages(std::string_view text);

// /proc/stat: the boot time in Unix seconds (the "btime" line).
std::optional<std::uint64_t> parse_boot_time(std::string_view text);

// One listening socket of /proc/net/tcp or tcp6.
struct ListenRow {
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;  // the user the socket belongs to
};

// The rows in the LISTEN state (0A), whatever their local address; the header line and rows that
// do not parse are skipped.
std::vector<ListenRow> parse_listen_rows(std::string_view table);

// "socket:[12345]" -> 12345; anything else gives none.
std::optional<std::uint64_t> parse_socket_link(std::string_view link);

// /proc/<pid>/status: the process's real user (the first number of the "Uid:" line).
std::optional<std::uint32_t> parse_status_uid(std::string_view text);

// The program a command line (/proc/<pid>/cmdline: arguments ended by NUL bytes) names: the first
// word, of the arguments split at NULs and blanks, that is an absolute path whose file name is the
// kernel's command name (`comm`; the kernel cuts it to 15 bytes, so then it begins with it). A server that
// rewrites its command line as its title ("nginx: master process /srv/bin/nginx -p ...") still
// names its program this way; a title without a path ("nginx: worker process") names none.
std::optional<std::string> program_in_command_line(std::string_view cmdline,
                                                   std::string_view comm);

// The target of /proc/<pid>/exe without the " (deleted)" the kernel appends once the file was
// replaced or removed: the process still runs that program, from that place.
// A view into `link`.
std::string_view exe_link_path(std::string_view link);

}  // namespace velnar::platform
