#include "services/readiness.hpp"

#include <gtest/gtest.h>

namespace velnar {
namespace {

using namespace std::chrono_literals;

TEST(PollPause, ShortAtFirstThenASixteenthOfTheWaitUpToTheCap) {
  struct Case {
    std::chrono::milliseconds waited, cap, pause;
  };
  for (const Case& c : {Case{0ms, 200ms, 5ms}, Case{79ms, 200ms, 5ms}, Case{160ms, 200ms, 10ms},
                        Case{1600ms, 200ms, 100ms}, Case{3200ms, 200ms, 200ms},
                        Case{30s, 200ms, 200ms}, Case{4s, 100ms, 100ms}, Case{0ms, 2ms, 2ms}}) {
    EXPECT_EQ(poll_pause(c.waited, c.cap), c.pause) << c.waited.count() << " " << c.cap.count();
  }
}

}  // namespace
}  // namespace velnar
