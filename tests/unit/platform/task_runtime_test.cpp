/*
 * These tests check how TaskRuntime runs work on a pool of threads. `run` returns a TaskHandle
 * whose `wait` gives either the task's value or a TaskFailure. `spawn` returns a task id and
 * passes any failure to a callback. The pool adds a thread when every existing thread is busy, up
 * to `max_threads`. Idle threads end after `keep_alive`, and destroying the runtime runs
 * everything still queued before it returns.
 */
#include "platform/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace velnar::platform {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntimeTest, ShortJobsRunWhileLongOnesHoldTheirThreads) {
  TaskRuntime runtime;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::vector<TaskHandle<void>> long_jobs;
  for (int i = 0; i < 4; ++i)
    long_jobs.push_back(runtime.run([gate] { gate.wait(); }));

  // Four installs are blocked; a poll still gets a thread of its own.
  auto poll = runtime.run([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(poll.wait());
  EXPECT_NE(*poll.wait(), std::this_thread::get_id());
  // At least five threads are expected: the four blocked jobs each hold one, so the poll could
  // only have run on a fifth.
  EXPECT_GE(runtime.thread_count(), 5u);
  for (const auto& job : long_jobs)
    EXPECT_FALSE(job.ready());

  // Without this the four jobs never finish, and the waits below would hang the test.
  release.set_value();
  for (const auto& job : long_jobs)
    EXPECT_TRUE(job.wait());
}

TEST(TaskRuntimeTest, AnEscapingExceptionBecomesAFailureOfThatTask) {
  TaskRuntime runtime;
  auto handle = runtime.run([]() -> int { throw std::runtime_error("boom"); });
  const auto& outcome = handle.wait();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().description,
            "task " + std::to_string(outcome.error().task_id) + " ended abnormally: boom");

  std::promise<TaskFailure> reported;
  // Throwing an int rather than a std::exception has no what(), so the callback's description is
  // only checked for the fixed phrase.
  auto id = runtime.spawn([] { throw 42; }, [&](const TaskFailure& f) { reported.set_value(f); });
  ASSERT_TRUE(id);
  // This blocks until the failure callback has run on the worker thread.
  auto failure = reported.get_future().get();
  EXPECT_EQ(failure.task_id, *id);
  EXPECT_NE(failure.description.find("not a standard exception"), std::string::npos);
}

TEST(TaskRuntimeTest, DestructionWaitsForEveryQueuedJob) {
  std::atomic<int> ran = 0;
  {
    // With 50 jobs and at most 2 threads, most jobs sit in the queue, and the 10 s keep-alive
    // stops workers ending between jobs.
    TaskRuntime runtime(TaskRuntime::Options{.max_threads = 2, .keep_alive = 10s});
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(runtime.spawn([&ran] {
        std::this_thread::sleep_for(100us);
        ++ran;
      }));
    }
    EXPECT_LE(runtime.thread_count(), 2u);
  }
  // This is read after the runtime's scope has closed, so a destructor that dropped queued jobs
  // would leave the count below 50.
  EXPECT_EQ(ran.load(), 50);
}

TEST(TaskRuntimeTest, IdleWorkersEndAfterTheKeepAlive) {
  TaskRuntime runtime(TaskRuntime::Options{.max_threads = 8, .keep_alive = 20ms});
  ASSERT_TRUE(runtime.run([] {}).wait());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The loop polls against a 30 s limit instead of sleeping a fixed time, because workers end only
  // some while after their 20 ms keep-alive.
  while (runtime.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(runtime.thread_count(), 0u);
  // The pool grows again on demand.
  EXPECT_EQ(runtime.run([] { return 3; }).wait(), 3);
}

}  // namespace
}  // namespace velnar::platform
