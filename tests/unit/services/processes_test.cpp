/*
 * Tests the process helpers: reading a PID file, matching image names per platform, and picking
 * this home's own processes out of a process table. It also checks how a service failure becomes a
 * ServiceFailed error that may quote the end of a log.
 */
#include "services/processes.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

TEST(PidFileTest, Parse) {
  // Whitespace around the number and one leading plus are accepted. A value past the 32-bit range,
  // a minus, a doubled plus, inner spaces or letters, or no digits at all give no PID.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"1234\n", 1234},
      {" \t+1234\r\n", 1234},
      {"4294967295", 4294967295u},
      {"4294967296", {}},
      {"-1234", {}},
      {"12ab", {}},
      {"12 34", {}},
      {"", {}},
      {"\n", {}},
      {"+", {}},
      {"++1", {}},
  };
  for (const auto& [text, pid] : cases)
    EXPECT_EQ(parse_pid_file(text), pid) << "'" << text << "'";
}

TEST(OwnImagesTest, ChosenByFileNameAndHome) {
  using platform::Target;
  struct Case {
    const char* file_name;
    const char* image;
    Target target;
    bool matches;
  };
  // Windows folds only ASCII letters, so an umlaut in two cases does not match. Linux compares
  // names exactly.
  const Case cases[] = {
      {"NGINX", "nginx", Target::Windows, true},
      {"nginx.exe", "NGINX.EXE", Target::Windows, true},
      {"nginx2", "nginx", Target::Windows, false},
      // Only A-Z fold: Ä and ä are different names.
      {"\xC3\x84nginx", "\xC3\xA4nginx", Target::Windows, false},
      // Linux names are exact.
      {"nginx", "nginx", Target::Linux, true},
      {"NGINX", "nginx", Target::Linux, false},
      {"php-cgi", "PHP-CGI", Target::Linux, false},
      {"nginx2", "nginx", Target::Linux, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image_name_matches(c.file_name, c.image, c.target), c.matches)
        << c.file_name << " / " << c.image;

  const platform::ProcessTable table({
      {10, 1, "/home/u/Velnar/bin/nginx/1.27.4/nginx", "nginx", 0, 0},
      {11, 10, "/home/u/Velnar/bin/nginx/1.27.4/NGINX", "NGINX", 0, 0},
      {12, 1, "/usr/sbin/nginx", "nginx", 0, 0},
      {13, 1, "/home/u/VelnarOld/nginx", "nginx", 0, 0},
      {14, 1, "", "nginx", 0, 0},  // another user's: the path is unreadable
      {15, 1, "/home/u/Velnar/bin/php/8.2.28/php-cgi", "php-cgi", 0, 0},
  });
  // Only PID 10 qualifies. 11's file name differs in case, 12 and 13 lie outside the home (13 only
  // shares a prefix), 14 has no readable path and 15 has another name.
  const auto found = own_processes_named(table, "/home/u/Velnar", "nginx");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, 10);
  EXPECT_EQ(found[0].exe, "/home/u/Velnar/bin/nginx/1.27.4/nginx");
}

TEST(LogTailTest, FirstReadableLogWithContentIsQuoted) {
  test::TempDir dir;
  test::write_file(dir / "blank.log", "\n   \n\t\n");
  test::write_file(dir / "bad.log", "ok\n\xFF\xFE broken\n");
  test::write_file(dir / "error.log", "1\n2\n\n3\n4\n5\n6\n7\n");
  const auto detail = [](const AppError& error) { return error.get<err::ServiceFailed>()->detail; };

  // A missing file and one holding only whitespace are both skipped, leaving the bare reason.
  const AppError bare =
      log_tail_message("Nginx", "başlamadı", {dir / "missing.log", dir / "blank.log"});
  EXPECT_EQ(bare.get<err::ServiceFailed>()->service, "Nginx");
  EXPECT_EQ(detail(bare), "başlamadı");

  // bad.log holds invalid UTF-8 and is passed over for error.log. Its last six non-blank lines are
  // joined with a return symbol.
  const AppError quoted = log_tail_message(
      "PHP 8.2.28", "başlamadı", {dir / "missing.log", dir / "bad.log", dir / "error.log"});
  EXPECT_EQ(detail(quoted), "başlamadı. Günlük: 2 \u23CE 3 \u23CE 4 \u23CE 5 \u23CE 6 \u23CE 7");
  // With no log paths the message is the service and the reason separated by a colon.
  EXPECT_EQ(log_tail_message("MariaDB", "x", {}).message(), "MariaDB: x");
}

}  // namespace
}  // namespace velnar
