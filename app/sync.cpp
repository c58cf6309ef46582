#include "app/sync.hpp"

namespace velnar::detail {

std::expected<void, LockError> PoisonableLock::acquire() {
  check_not_owner();
  m_mutex.lock();
  return admit();
}

std::expected<void, LockError> PoisonableLock::try_acquire() {
  check_not_owner();
  if (!m_mutex.try_lock()) return std::unexpected(LockError::WouldBlock);
  return admit();
}

// Waiting on a lock this thread already holds would hang it forever; stop loudly instead. Only the
// owner itself can see its own id here, so the relaxed read cannot mislead another thread.
void PoisonableLock::check_not_owner() const {
  if (m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    fatal("a lock was requested again by the thread that holds it");
  }
}

std::expected<void, LockError> PoisonableLock::admit() {
  if (poisoned()) {
    m_mutex.unlock();
    return std::unexpected(LockError::Poisoned);
  }
  m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return {};
}

void PoisonableLock::release(bool holder_failed) {
  if (holder_failed) poison();
  m_owner.store(std::thread::id(), std::memory_order_relaxed);
  m_mutex.unlock();
}

}  // namespace velnar::detail
