#include "tools/log_tail.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

class LogTail : public ::testing::Test {
 protected:
  std::string tail_of(const std::string& content) {
    test::write_file(m_dir / "x.log", content);
    return tail_log(m_dir / "x.log");
  }
  test::TempDir m_dir;
};

TEST_F(LogTail, AWholeFileKeepsItsFirstLineACutOneDropsIt) {
  // Exactly 262144 bytes in three lines.
  const std::string text = "first\n" + std::string(kLogTailBytes - 12, 'y') + "\nlast\n";
  ASSERT_EQ(text.size(), kLogTailBytes);
  EXPECT_EQ(tail_of(text), "first\n" + std::string(kLogTailBytes - 12, 'y') + "\nlast");
  // One byte more: the read starts at the second byte and the cut first line goes.
  EXPECT_EQ(tail_of("0" + text), text.substr(6, text.size() - 7));
}

TEST_F(LogTail, LastThreeHundredLinesWithoutATrailingEmptyLine) {
  std::string text;
  for (int i = 1; i <= 1000; ++i)
    text += "line " + std::to_string(i) + "\r\n";
  const std::string tail = tail_of(text);
  EXPECT_TRUE(tail.starts_with("line 701\nline 702\n")) << tail.substr(0, 40);
  EXPECT_TRUE(tail.ends_with("\nline 1000")) << tail;
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 299);
}

TEST_F(LogTail, LenientAndQuiet) {
  EXPECT_EQ(tail_of("a\xFF"
                    "b\nno ending"),
            "a\uFFFDb\nno ending");
  EXPECT_EQ(tail_of(""), "");
  EXPECT_EQ(tail_of("\n\n"), "\n");  // two empty lines
  EXPECT_EQ(tail_log(m_dir / "missing.log"), "");
  EXPECT_EQ(tail_log(m_dir.path()), "");  // a folder reads as nothing
}

}  // namespace
}  // namespace velnar
