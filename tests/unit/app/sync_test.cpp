#include "app/sync.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace velnar {
namespace {

TEST(Mutex, HolderLeavingByExceptionPoisonsAndReleases) {
  Mutex<int> m(1);
  try {
    auto guard = m.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
    throw std::runtime_error("fails half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  // Released: another thread is refused as poisoned, not left waiting.
  std::jthread([&] {
    auto again = m.try_lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), LockError::Poisoned);
  }).join();
  auto reported = m.lock_or(kDbLockPoisoned);
  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error().message(), "iç hata: veritabanı kilidi kullanılamıyor");
  EXPECT_TRUE(m.poisoned());
}

// A destructor that runs while another exception unwinds may take and release a lock normally:
// only an exception that starts while the guard is held counts as a failure of the holder.
TEST(Mutex, LockTakenDuringUnwindingAndReleasedNormallyStaysClean) {
  Mutex<int> m(0);
  struct TouchOnUnwind {
    Mutex<int>& m;
    ~TouchOnUnwind() {
      auto guard = m.lock();
      if (guard) **guard = 1;
    }
  };
  try {
    TouchOnUnwind touch{m};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
  EXPECT_EQ(**m.lock(), 1);
}

TEST(Mutex, TryLockSeesAHolderOnAnotherThreadAndMovedGuardReleasesOnce) {
  Mutex<void> m;
  {
    auto first = m.lock();
    ASSERT_TRUE(first);
    auto moved = std::move(*first);
    std::jthread([&] {
      auto other = m.try_lock();
      ASSERT_FALSE(other);
      EXPECT_EQ(other.error(), LockError::WouldBlock);
    }).join();
  }
  EXPECT_TRUE(m.try_lock());
  EXPECT_FALSE(m.poisoned());
}

TEST(MutexDeathTest, TakingAHeldLockAgainOnTheSameThreadStops) {
  Mutex<int> m(0);
  EXPECT_DEATH(
      {
        auto held = m.lock();
        auto again = m.lock();
      },
      "requested again by the thread that holds it");
}

}  // namespace
}  // namespace velnar
