#include "shell/gtk/main_queue.hpp"

#include <glib.h>

namespace velnar::platform::gtk {

bool MainQueue::post(Job job) {
  bool schedule = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_jobs.push_back(std::move(job));
    schedule = !m_scheduled;
    m_scheduled = true;
  }
  if (schedule) {
    // The source keeps the queue alive until it has run; default priority, so redraws and input
    // never starve replies and events.
    auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean { return drain(data); }, keep,
        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }
  return true;
}

int MainQueue::drain(void* data) {
  MainQueue& queue = **static_cast<std::shared_ptr<MainQueue>*>(data);
  std::deque<Job> jobs;
  {
    std::lock_guard lock(queue.m_mutex);
    jobs.swap(queue.m_jobs);
    queue.m_scheduled = false;
  }
  // A job may spin a nested loop (a dialog); jobs handed over meanwhile schedule a new source.
  for (Job& job : jobs)
    job.run();
  return G_SOURCE_REMOVE;
}

bool MainQueue::closed() const {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

void MainQueue::close() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    jobs.swap(m_jobs);
  }
  for (Job& job : jobs) {
    if (job.cancel) job.cancel();
  }
}

}  // namespace velnar::platform::gtk
