#pragma once
// The worker pool that runs the asynchronous commands and other blocking work off the main thread.
//
// The pool is elastic: a job that finds no idle worker gets a new thread (up to a generous cap),
// and workers that stay idle for the keep-alive end. A long job (an installation, a dump import)
// thus holds one thread and never delays the short ones behind it, such as the interface's polls.
//
// Workers are detached threads that own the pool's shared state (they capture nothing by
// reference); the destructor waits until every queued and running job has ended.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace velnar::platform {

// A job that ended abnormally: an exception escaped it.
struct TaskFailure {
  std::uint64_t task_id = 0;
  std::string description;  // "task 7 ended abnormally: <what>"
};

// The description of the exception in flight or held, for failure texts ("boom", or a note that
// the exception was not a standard one).
std::string describe_exception(const std::exception_ptr& error);

template <class T>
class TaskHandle;

class TaskRuntime {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds keep_alive = std::chrono::seconds(10);
  };
  using Job = std::move_only_function<void()>;
  using FailureHandler = std::move_only_function<void(const TaskFailure&)>;

  TaskRuntime();
  explicit TaskRuntime(Options options);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The process-wide pool of the command tasks. Never destroyed: jobs may still run when the
  // process exits.
  static TaskRuntime& shared();

  // Queues `job`; returns its task id. An exception escaping the job is given to `on_failure` on
  // the worker (or written to standard error when there is none). Fails only when no worker exists
  // and none can be started; the job is then dropped.
  std::expected<std::uint64_t, TaskFailure> spawn(Job job, FailureHandler on_failure = {});

  // Runs `f` on the pool; the handle waits for its result or its failure.
  template <class F>
  TaskHandle<std::invoke_result_t<F&>> run(F f);

  std::size_t thread_count() const;
  std::size_t idle_count() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};

template <class T>
class TaskHandle {
 public:
  using Outcome = std::expected<T, TaskFailure>;
  explicit TaskHandle(std::shared_future<Outcome> future) : m_future(std::move(future)) {}
  // Blocks until the job ended.
  const Outcome& wait() const { return m_future.get(); }
  bool ready() const {
    return m_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

 private:
  std::shared_future<Outcome> m_future;
};

template <class F>
TaskHandle<std::invoke_result_t<F&>> TaskRuntime::run(F f) {
  using T = std::invoke_result_t<F&>;
  using Outcome = typename TaskHandle<T>::Outcome;
  auto promise = std::make_shared<std::promise<Outcome>>();
  TaskHandle<T> handle(promise->get_future().share());
  auto spawned = spawn(
      [promise, f = std::move(f)]() mutable {
        if constexpr (std::is_void_v<T>) {
          f();
          promise->set_value(Outcome{});
        } else {
          promise->set_value(Outcome{f()});
        }
      },
      [promise](const TaskFailure& failure) {
        promise->set_value(Outcome{std::unexpect, failure});
      });
  if (!spawned) promise->set_value(Outcome{std::unexpect, spawned.error()});
  return handle;
}

}  // namespace velnar::platform
