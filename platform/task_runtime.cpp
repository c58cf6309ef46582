#include "platform/task_runtime.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace velnar::platform {

std::string describe_exception(const std::exception_ptr& error) {
  if (!error) return "no exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a standard exception";
  }
}

struct TaskRuntime::Shared {
  struct Item {
    std::uint64_t id = 0;
    Job job;
    FailureHandler on_failure;
  };

  explicit Shared(Options o) : options(o) {}

  Options options;
  mutable std::mutex mutex;
  std::condition_variable wake;      // idle workers wait here for handed-over work
  std::condition_variable all_gone;  // the destructor waits here for the last worker
  std::deque<Item> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t handed = 0;  // wake-ups promised to idle workers and not yet taken
  std::uint64_t next_id = 1;
  bool shutdown = false;
};

namespace {

void run_item(TaskRuntime::Shared::Item& item) {
  try {
    item.job();
  } catch (...) {
    TaskFailure failure{item.id, fmt::format("task {} ended abnormally: {}", item.id,
                                             describe_exception(std::current_exception()))};
    if (item.on_failure) {
      try {
        item.on_failure(failure);
      } catch (...) {
        std::fprintf(stderr, "velnar: the failure handler of task %llu failed\n",
                     static_cast<unsigned long long>(item.id));
      }
    } else {
      std::fprintf(stderr, "velnar: %s\n", failure.description.c_str());
    }
  }
}

// The worker's body. `shared` is owned by value: the thread is detached and may outlive the
// TaskRuntime object.
void worker_loop(std::shared_ptr<TaskRuntime::Shared> shared) {
  pthread_setname_np(pthread_self(), "velnar-worker");
  std::unique_lock lock(shared->mutex);
  for (;;) {
    while (!shared->queue.empty()) {
      TaskRuntime::Shared::Item item = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      run_item(item);
      item = {};  // the job's captures are released outside the lock
      lock.lock();
    }
    if (shared->shutdown) break;
    ++shared->idle;
    const bool woken = shared->wake.wait_for(
        lock, shared->options.keep_alive, [&] { return shared->handed > 0 || shared->shutdown; });
    --shared->idle;
    if (shared->handed > 0) {
      --shared->handed;
      continue;
    }
    if (shared->shutdown) continue;  // drain what is left, then leave
    if (!woken && shared->queue.empty()) break;
  }
  if (--shared->threads == 0) shared->all_gone.notify_all();
}

}  // namespace

TaskRuntime::TaskRuntime() : TaskRuntime(Options{}) {}

TaskRuntime::TaskRuntime(Options options) : m_shared(std::make_shared<Shared>(options)) {}

TaskRuntime::~TaskRuntime() {
  std::unique_lock lock(m_shared->mutex);
  m_shared->shutdown = true;
  m_shared->wake.notify_all();
  m_shared->all_gone.wait(lock, [&] { return m_shared->threads == 0; });
}

TaskRuntime& TaskRuntime::shared() {
  static auto* runtime = new TaskRuntime();  // NOLINT: lives until the process ends
  return *runtime;
}

std::expected<std::uint64_t, TaskFailure> TaskRuntime::spawn(Job job, FailureHandler on_failure) {
  std::unique_lock lock(m_shared->mutex);
  const std::uint64_t id = m_shared->next_id++;
  m_shared->queue.push_back({id, std::move(job), std::move(on_failure)});
  if (m_shared->idle > m_shared->handed) {
    ++m_shared->handed;
    m_shared->wake.notify_one();
    return id;
  }
  if (m_shared->threads >= m_shared->options.max_threads) return id;  // waits for a free worker
  try {
    std::thread(worker_loop, m_shared).detach();
    ++m_shared->threads;
  } catch (const std::system_error& e) {
    if (m_shared->threads == 0) {
      m_shared->queue.pop_back();
      return std::unexpected(
          TaskFailure{id, fmt::format("task {} could not start a worker: {}", id, e.what())});
    }
    // The workers that exist take the job in turn.
  }
  return id;
}

std::size_t TaskRuntime::thread_count() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->threads;
}

std::size_t TaskRuntime::idle_count() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->idle;
}

}  // namespace velnar::platform
