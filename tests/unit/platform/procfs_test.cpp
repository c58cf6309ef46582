/*
 * Checks the parsers of /proc text on hand-written samples, so the tests do not depend on the
 * processes that happen to run. Each parser answers nullopt, or leaves a row out, when the text
 * lacks the shape it expects. The tests also cover finding a process's program path from its
 * command line when the executable link is hidden. They then check how child_environment lays
 * changes over an inherited environment.
 */
#include "platform/procfs.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace velnar::platform {
namespace {

// Fields 3.. of a stat line: state, parent 7, group 8, session 9, ..., start time (22) 4242.
constexpr std::string_view kStatTail = " S 7 8 9 0 -1 4194304 1 0 0 0 0 0 0 0 20 0 1 0 4242 3 4 5";

// The name runs from the first "(" to the last ")", so blanks and parentheses inside it are kept.
// The fields after it are counted from the state, as kStatTail lays them out. A line cut short or
// with no parentheses gives nullopt.
TEST(ProcfsTest, StatLineNameMayHoldBlanksAndParentheses) {
  struct Case {
    std::string text;
    std::optional<std::string> comm;
  };
  const std::vector<Case> cases = {
      {"123 (nginx)" + std::string(kStatTail), "nginx"},
      {"123 (php cgi) (x))" + std::string(kStatTail), "php cgi) (x)"},
      {"123 ()" + std::string(kStatTail), ""},
      {"123 (nginx) S 7 7", std::nullopt},  // cut short
      {"123 nginx" + std::string(kStatTail), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto stat = parse_proc_stat(c.text);
    ASSERT_EQ(stat.has_value(), c.comm.has_value()) << c.text;
    if (!stat) continue;
    EXPECT_EQ(stat->comm, *c.comm);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->parent, 7);
    EXPECT_EQ(stat->group, 8);
    EXPECT_EQ(stat->start_ticks, 4242u);
  }
}

TEST(ProcfsTest, SmallFiles) {
  // The second field of statm is the resident page count, 442 here. A line with one field has
  // none.
  EXPECT_EQ(parse_statm_resident_pages("765 442 414 5 0 123 0\n"), 442u);
  EXPECT_EQ(parse_statm_resident_pages("765"), std::nullopt);
  // The boot time comes from the "btime" line wherever it sits, and text without it gives nullopt.
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1797168399\nprocesses 9\n"), 1797168399u);
  EXPECT_EQ(parse_boot_time("cpu 1 2 3\n"), std::nullopt);
  // Only "socket:[" followed by digits and "]" gives an inode. Other link kinds and empty brackets
  // give nullopt.
  EXPECT_EQ(parse_socket_link("socket:[3256]"), 3256u);
  EXPECT_EQ(parse_socket_link("pipe:[3256]"), std::nullopt);
  EXPECT_EQ(parse_socket_link("socket:[]"), std::nullopt);
  EXPECT_EQ(parse_socket_link("/dev/null"), std::nullopt);
  // A " (deleted)" suffix on the link text is cut off, and other text is returned unchanged.
  EXPECT_EQ(exe_link_path("/home/u/Velnar/bin/php/8.2/php-cgi (deleted)"),
            "/home/u/Velnar/bin/php/8.2/php-cgi");
  EXPECT_EQ(exe_link_path("/usr/sbin/nginx"), "/usr/sbin/nginx");
}

// Only rows in state 0A are kept. The port is the hex after the colon of the local address, so
// 1F90 gives 8080 and 0050 gives 80, and uid and inode come from their columns. The row in state
// 01 and the row that does not split into columns are dropped.
TEST(ProcfsTest, ListenRowsOfBothTables) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "3256 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "77 1 0000000000000000 100 0 0 10 0\n"
      "   2: 0100007F:1F90 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "9999 1 0000000000000000 20 4 30 10 -1\n"
      "   3: garbage\n";
  const auto rows = parse_listen_rows(tcp);
  ASSERT_EQ(rows.size(), 2u);  // the established connection and the broken row are left out
  EXPECT_EQ(rows[0].port, 8080);
  EXPECT_EQ(rows[0].inode, 3256u);
  EXPECT_EQ(rows[0].uid, 1000u);
  EXPECT_EQ(rows[1].port, 80);
  EXPECT_EQ(rows[1].inode, 77u);
  EXPECT_EQ(rows[1].uid, 0u);

  // The IPv6 table has 32-digit addresses but the same columns, so 270F gives port 9999.
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:270F 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 41 1 0000000000000000 100 0 0 10 0\n";
  const auto rows6 = parse_listen_rows(tcp6);
  ASSERT_EQ(rows6.size(), 1u);
  EXPECT_EQ(rows6[0].port, 9999);
  EXPECT_EQ(rows6[0].inode, 41u);
}

// What a process that hides its executable link still tells: its user, and the program its
// command line names.
TEST(ProcfsTest, TheProgramOfAProcessFromItsStatusAndCommandLine) {
  // The first value after "Uid:" is returned. Text with no Uid line gives nullopt.
  EXPECT_EQ(parse_status_uid("Name:\tnginx\nUmask:\t0022\nUid:\t1000\t1000\t1000\t1000\n"), 1000u);
  EXPECT_EQ(parse_status_uid("Name:\tnginx\nGid:\t0\t0\t0\t0\n"), std::nullopt);

  using namespace std::string_literals;
  struct Case {
    std::string cmdline, comm;
    std::optional<std::string> program;
  };
  // The program is a path among the arguments, or among the words of a title in the first
  // argument, whose last part equals the process name. A name of exactly 15 bytes may match the
  // start of a longer last part, and a shorter name must match it whole. A folder path ending in
  // "/" or a longer name such as nginx-debug never matches.
  const std::vector<Case> cases = {
      // nginx's master: its title in the first argument, the rest padded with NULs.
      {"nginx: master process /h/bin/nginx/1.22.1/nginx -p /h/etc/nginx/ -c conf/nginx.conf\0\0\0"s,
       "nginx", "/h/bin/nginx/1.22.1/nginx"},
      {"nginx: worker process\0\0\0"s, "nginx", std::nullopt},
      {"/h/bin/php/8.2/php-cgi\0-b\0" "127.0.0.1:9000\0"s, "php-cgi", "/h/bin/php/8.2/php-cgi"},
      // The first path is another program's: the one named like the process counts.
      {"/usr/bin/env\0/h/bin/nginx/1/nginx\0"s, "nginx", "/h/bin/nginx/1/nginx"},
      {"nginx\0-p\0/h/etc/nginx/\0"s, "nginx", std::nullopt},  // no path, only a prefix
      {"/h/bin/nginx-debug\0"s, "nginx", std::nullopt},
      // The kernel keeps 15 bytes of the name.
      {"/opt/a-very-long-server-name\0"s, "a-very-long-ser", "/opt/a-very-long-server-name"},
      {"/opt/a-very-long-server-name\0"s, "a-very-long", std::nullopt},
      {""s, "nginx", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program_in_command_line(c.cmdline, c.comm), c.program) << c.cmdline;
  }
}

// Each changed name is removed from the inherited list, and the set values are added at the end in
// the order of the changes. nullopt removes LANG, while an empty string keeps the variable with an
// empty value. PATHX survives because names are compared whole, not by prefix.
TEST(ChildEnvironmentTest, ChangesApplyOnTopOfTheInheritedEnvironment) {
  const std::vector<std::string> base = {"PATH=/bin", "PHP_INI_SCAN_DIR=/etc/php", "LANG=C",
                                         "PATHX=keep"};
  const auto env = child_environment(base, {{"PHP_INI_SCAN_DIR", ""},
                                            {"LANG", std::nullopt},
                                            {"PATH", "/opt/bin"},
                                            {"PHP_FCGI_MAX_REQUESTS", "0"}});
  EXPECT_EQ(env, (std::vector<std::string>{"PATHX=keep", "PHP_INI_SCAN_DIR=", "PATH=/opt/bin",
                                           "PHP_FCGI_MAX_REQUESTS=0"}));
}

}  // namespace
}  // namespace velnar::platform
