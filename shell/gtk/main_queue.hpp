#pragma once
// Work handed to the GTK main thread from any thread, run in the order it was handed over. A job
// that can no longer run (the event loop has ended) is cancelled instead, so whoever waits for it
// is released.
//
// Internal to the GTK shell.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velnar::platform::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  struct Job {
    std::function<void()> run;
    std::function<void()> cancel;  // may be empty
  };

  // Queues `job` for the main thread. False (the job is dropped without running its cancel) when
  // the queue is closed.
  bool post(Job job);
  // Refuses later jobs and cancels the queued ones. Called on the main thread when the loop ends.
  void close();
  bool closed() const;

 private:
  static int drain(void* data);

  mutable std::mutex m_mutex;
  std::deque<Job> m_jobs;
  bool m_scheduled = false;
  bool m_closed = false;
};

// A value one thread waits for and another supplies; the first value supplied wins.
template <class T>
class Completion {
 public:
  void set(T value) {
    {
      std::lock_guard lock(m_mutex);
      if (m_value) return;
      m_value.emplace(std::move(value));
    }
    m_ready.notify_all();
  }
  T wait() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_value.has_value(); });
    return *m_value;
  }
  template <class Duration>
  std::optional<T> wait_for(Duration timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_ready.wait_for(lock, timeout, [&] { return m_value.has_value(); })) return std::nullopt;
    return *m_value;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::optional<T> m_value;
};

}  // namespace velnar::platform::gtk
