#include "platform/clip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnar::platform {
namespace {

TEST(ClipText, KeepsShortTextAndCutsLongTextOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string clipped;
  };
  const std::string ss = "\xC5\x9F";  // ş, two bytes
  const std::vector<Case> cases = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {ss + ss + ss, 3, ss + ss + ss},
      {ss + ss + ss + "x", 3, ss + ss + ss + "\u2026"},
      {"ab" + ss, 2, "ab\u2026"},  // the cut never falls between the two bytes of ş
      {"a" + ss + "b", 2, "a" + ss + "\u2026"},
      {"\xFF\xFE"
       "abc",
       2, "\xFF\xFE\u2026"},  // stray bytes count as characters
  };
  for (const Case& c : cases)
    EXPECT_EQ(clip_text(c.text, c.limit), c.clipped) << c.text;

  const std::string megabyte(1 << 20, 'k');
  EXPECT_EQ(clip_text(megabyte), std::string(kClipLimit, 'k') + "\u2026");
}

}  // namespace
}  // namespace velnar::platform
