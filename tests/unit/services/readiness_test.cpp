#include "services/readiness.hpp"

#include <gtest/gtest.h>

namespace velnar {
namespace {

using namespace std::chrono_literals;

TEST(PollPause, ShortAtFirstThenAnEighthOfTheWaitUpToTheCap) {
  struct Case {
    std::chrono::milliseconds waited, cap, pause;
  };
  for (const Case& c : {Case{0ms, 200ms, 5ms}, Case{39ms, 200ms, 5ms}, Case{80ms, 200ms, 10ms},
                        Case{800ms, 200ms, 100ms}, Case{1600ms, 200ms, 200ms},
                        Case{30s, 200ms, 200ms}, Case{2s, 100ms, 100ms}, Case{0ms, 2ms, 2ms}}) {
    EXPECT_EQ(poll_pause(c.waited, c.cap), c.pause) << c.waited.count() << " " << c.cap.count();
  }
}

}  // namespace
}  // namespace velnar
