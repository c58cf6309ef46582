// The self-updater's rules as tables: which version is newer, when the automatic check asks the
// feed, which notes are shown, how a publication date reads, and when progress is reported.
#include "desktop/update_rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velnar {
namespace {

// Each row asks whether offered is newer than running. Numeric parts compare as numbers, and a
// pre-release ranks below its release. Build metadata also ranks here: having it beats lacking it,
// and "+010" beats "+9" where a comparison as text would lose. Leading zeros are refused in the
// core and in numeric pre-release parts, but not in build metadata.
TEST(UpdateRules, VersionOrder) {
  struct Row {
    const char* offered;
    const char* running;
    bool newer;
  };
  const Row rows[] = {
      {"0.2.0", "0.2.0", false},
      {"0.1.9", "0.2.0", false},
      {"0.3.0-beta.1", "0.2.0", true},
      {"0.3.0", "0.3.0-beta.1", true},
      {"0.3.0-beta.2", "0.3.0", false},
      {"0.10.0", "0.9.0", true},  // numbers, not text
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // words above numbers
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0+build.2", "1.0.0+build.1", true},  // build metadata breaks the tie
      {"1.0.0+1", "1.0.0", true},
      {"1.0.0", "1.0.0+1", false},
      {"1.0.0+010", "1.0.0+9", true},
      // Not semantic versions: never newer.
      {"1.0", "0.2.0", false},
      {"v1.0.0", "0.2.0", false},
      {"01.0.0", "0.2.0", false},
      {"1.0.0-01", "0.2.0", false},
      {"1.0.0-", "0.2.0", false},
      {"1.0.0+", "0.2.0", false},
      {"1.0.0-a..b", "0.2.0", false},
      {"99999999999999999999.0.0", "0.2.0", false},
      {"1.0.0-bêta", "0.2.0", false},
  };
  // The pair is streamed into the failure message so that a failing row names itself.
  for (const Row& row : rows) {
    EXPECT_EQ(semver_newer(row.offered, row.running), row.newer)
        << row.offered << " over " << row.running;
  }
}

// update_check_due weighs the auto-check setting, the stored text of the last successful check and
// the time of the last attempt against now. The stored text must be digits with an optional "+",
// fit in 64 bits and not lie ahead of now; anything else counts as no success at all. Due means
// 86400 s since the success and 21600 s since the attempt. So now − 86399 waits and now − 86400 is
// due, while the last row still waits on its 100-second-old attempt although its success is a day
// old.
TEST(UpdateRules, ScheduleAsksTheFeedOnlyWhenDue) {
  // A fixed clock, so that every row can be written as an offset from it.
  const std::uint64_t now = 1'800'000'000;
  // One past the largest 64-bit value, so reading it must yield no number instead of a wrapped
  // one.
  const std::string huge = "18446744073709551616";  // 2^64
  struct Row {
    std::optional<std::string> auto_check;
    std::optional<std::string> last_check;
    std::uint64_t last_attempt;
    bool due;
    const char* why;
  };
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, 0, true, "fresh start"},
      {"0", std::nullopt, 0, false, "turned off"},
      {"00", std::nullopt, 0, true, "only exactly 0 turns it off"},
      {"", std::nullopt, 0, true, "empty"},
      {"false", std::nullopt, 0, true, "false is not 0"},
      {"1", "", 0, true, "empty last check"},
      {"1", "letters", 0, true, "letters"},
      {"1", "-1", 0, true, "minus"},
      {"1", std::to_string(now - 10) + " ", 0, true, "trailing blank"},
      {"1", huge, 0, true, "beyond 64 bits"},
      {"1", fmt::format("+{}", now - 10), 0, false, "plus accepted"},
      {"1", std::to_string(now - 86399), 0, false, "success within 24 h"},
      {"1", std::to_string(now - 86400), 0, true, "24 h after a success"},
      {"1", std::to_string(now + 3600), 0, true, "in the future counts as absent"},
      {"1", std::nullopt, now - 21599, false, "within 6 h of an attempt"},
      {"1", std::nullopt, now - 21600, true, "6 h after a failed attempt"},
      {"1", std::to_string(now - 86400), now - 100, false, "recent attempt still waits"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(update_check_due(now, row.auto_check, row.last_check, row.last_attempt), row.due)
        << row.why;
  }
  // read_last_check accepts a leading plus and gives no number for a value beyond 64 bits.
  EXPECT_EQ(read_last_check("+42"), 42u);
  EXPECT_EQ(read_last_check(huge), std::nullopt);
}

// shown_notes yields nothing for absent, empty or white-space-only notes. Any other text comes
// back byte for byte, with its leading blanks and trailing newline.
TEST(UpdateRules, NotesAreShownUnchangedUnlessBlank) {
  EXPECT_EQ(shown_notes(std::nullopt), std::nullopt);
  EXPECT_EQ(shown_notes(""), std::nullopt);
  EXPECT_EQ(shown_notes("  \n\t\r\n"), std::nullopt);
  // U+0085, U+00A0, U+2028, U+3000 are Unicode white space too.
  EXPECT_EQ(shown_notes("\xC2\x85\xC2\xA0\xE2\x80\xA8\xE3\x80\x80"), std::nullopt);
  EXPECT_EQ(shown_notes("  Fixes\n"), "  Fixes\n");
  // U+200B (zero width space) is no white space.
  EXPECT_EQ(shown_notes("\xE2\x80\x8B"), "\xE2\x80\x8B");
}

// parse_rfc3339 returns signed epoch seconds after applying the offset: 19:30 at −04:30 is 19:30 +
// 4:30 = 24:00, midnight of the next day. Lower-case t and z pass, and fractions are dropped, so
// .999 stays in the same second. Dates before 1970 go negative. These give nothing: a missing
// offset, a date alone, month 13, hour 24, a one-digit offset hour, a dot without digits, or an
// impossible day such as 2023-02-29.
TEST(UpdateRules, PublicationDatesReadAsTheirUtcInstant) {
  const std::int64_t midnight_2026 = 1'767'225'600;  // 2026-01-01T00:00:00Z
  struct Row {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Row rows[] = {
      {"2026-01-01T02:00:00+02:00", midnight_2026},
      {"2026-01-01T00:00:00Z", midnight_2026},
      {"2025-12-31T19:30:00-04:30", midnight_2026},
      {"2026-01-01t00:00:00.999z", midnight_2026},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1'709'164'800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},  // no offset
      {"2026-01-01", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00+2:00", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(parse_rfc3339(row.text), row.seconds) << row.text;
}

// Feeds size bytes in chunks of piece, with the last chunk shortened by min. Records received()
// after each add that asks for a report.
std::vector<std::uint64_t> reports(std::uint64_t size, std::uint64_t piece,
                                   std::optional<std::uint64_t> total) {
  ProgressThrottle throttle;
  std::vector<std::uint64_t> out;
  // With size 0 the loop never runs, so add is never called and nothing is reported.
  for (std::uint64_t sent = 0; sent < size; sent += piece) {
    if (throttle.add(std::min(piece, size - sent), total)) out.push_back(throttle.received());
  }
  return out;
}

TEST(UpdateRules, ProgressIsReportedEvery256KiBAndAtTheEnd) {
  // The tally counts from the previous report, not from multiples of 262,144. At 500,000 only
  // 200,000 have come since the 300,000 report, so the next one waits for 600,000; a multiples
  // rule would already fire at 800,000. Reaching the announced total adds the final report at
  // 1,000,000.
  EXPECT_EQ(reports(1'000'000, 100'000, 1'000'000),
            (std::vector<std::uint64_t>{300'000, 600'000, 900'000, 1'000'000}));
  // Chunks of 16,384 never add up to 262,144 within 100,000 bytes, so only reaching the total
  // reports.
  EXPECT_EQ(reports(100'000, 16'384, 100'000), (std::vector<std::uint64_t>{100'000}));
  // Without an announced size there is no final report.
  EXPECT_EQ(reports(1'000'000, 100'000, std::nullopt),
            (std::vector<std::uint64_t>{300'000, 600'000, 900'000}));
  EXPECT_EQ(reports(0, 1, 0), (std::vector<std::uint64_t>{}));
}

}  // namespace
}  // namespace velnar
