/*
 * These tests start threads through start_detached_thread and run_on_joined_thread, then read back
 * from inside each thread the name and stack size the system actually gave it. Names come from the
 * Linux per-thread comm file, and stack sizes from pthread_getattr_np. After
 * refuse_thread_starts(EAGAIN), both starters must fail with the system's text for that error and
 * never run the body.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>

namespace velnar::platform {
namespace {

// Linux keeps at most 15 visible characters of a thread's name in comm, so this shows the name
// after the system has cut it.
std::string own_system_name() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::size_t own_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  // If the attributes cannot be read, 0 is returned, which makes the stack comparisons fail
  // instead of reading an uninitialised size.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(Threads, DetachedThreadsCarryTheirNameCutToWhatTheSystemKeepsAndTheirStack) {
  struct Seen {
    std::string name;
    std::size_t stack = 0;
  };
  // "velnar-config-sync" has 18 characters and is cut to its first 15; "velnar-tray" has 11 and
  // comes back unchanged.
  for (const auto& [name, system_name] : {std::pair{"velnar-config-sync", "velnar-config-s"},
                                          std::pair{"velnar-tray", "velnar-tray"}}) {
    std::promise<Seen> seen;
    auto future = seen.get_future();
    ASSERT_TRUE(start_detached_thread(
        [&seen] {
          seen.set_value({own_system_name(), own_stack_size()});
        },
        {name, std::size_t{2} << 20}));
    const Seen got = future.get();
    EXPECT_EQ(got.name, system_name);
    EXPECT_EQ(got.stack, std::size_t{2} << 20);
  }
  EXPECT_EQ(system_thread_name("velnar-config-sync"), "velnar-config-s");
}

TEST(Threads, AJoinedThreadHasTheStackAskedForAndHasEndedOnReturn) {
  std::size_t stack = 0;
  // The stack asked for here is 8 << 20 bytes, which is 8 MiB. `stack` can be read straight after
  // the call because the thread has been joined by then.
  ASSERT_TRUE(run_on_joined_thread(std::size_t{8} << 20, [&] { stack = own_stack_size(); }));
  EXPECT_EQ(stack, std::size_t{8} << 20);
}

TEST(Threads, ARefusedThreadIsTheSystemsTextAndItsBodyNeverRuns) {
  refuse_thread_starts(EAGAIN);
  bool ran = false;
  const auto detached = start_detached_thread([&] { ran = true; }, {"velnar-tray"});
  const auto joined = run_on_joined_thread(std::size_t{8} << 20, [&] { ran = true; });
  // Starts are allowed again before any ASSERT, because a failing ASSERT returns early and would
  // leave later tests unable to start threads.
  refuse_thread_starts(0);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), std::system_category().message(EAGAIN));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), std::system_category().message(EAGAIN));
  // `ran` is shared by both bodies, so false shows that neither the detached path nor the joined
  // path ran its body.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velnar::platform
