#pragma once
// A mutex around a value that remembers when a holder failed while holding it. A thread that
// leaves a guarded section by an exception may have left the value half-changed; from then on the
// lock refuses every taker, and each user reports its own sentence (the lock*Poisoned texts below)
// instead of working on data it cannot trust. None of the locks is re-entrant: taking a lock again
// on the thread that holds it is a programming error that ends the process rather than hanging it.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/error.hpp"

namespace velnar {

// The sentences of the Internal error that each shared lock's users give when it is poisoned.
inline constexpr std::string_view kDbLockPoisoned = "veritabanı kilidi kullanılamıyor";
inline constexpr std::string_view kProcsLockPoisoned = "süreç bilgisi kilidi kullanılamıyor";
inline constexpr std::string_view kProcessListPoisoned = "süreç listesi kilitli";
inline constexpr std::string_view kOpLockPoisoned = "işlem kilidi kullanılamıyor";

enum class LockError {
  Poisoned,    // a holder failed while holding the lock
  WouldBlock,  // try_lock only: another thread holds it
};

namespace detail {

// The lock, its poison flag and the owner check shared by every Mutex<T>.
class PoisonableLock {
 public:
  PoisonableLock() = default;
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  std::expected<void, LockError> acquire();
  std::expected<void, LockError> try_acquire();
  void release(bool holder_failed);
  bool poisoned() const { return m_poisoned.load(std::memory_order_acquire); }
  void poison() { m_poisoned.store(true, std::memory_order_release); }

 private:
  void check_not_owner() const;
  std::expected<void, LockError> admit();

  std::mutex m_mutex;
  std::atomic<bool> m_poisoned{false};
  std::atomic<std::thread::id> m_owner{};
};

}  // namespace detail

template <class T>
class Mutex;

// Exclusive access to a Mutex's value; releases the lock when it ends, on the thread that took it.
// Ending it while an exception unwinds the holder's stack poisons the lock.
template <class T>
class [[nodiscard]] MutexGuard {
 public:
  MutexGuard(MutexGuard&& other) noexcept
      : m_lock(std::exchange(other.m_lock, nullptr)),
        m_value(other.m_value),
        m_exceptions(other.m_exceptions) {}
  MutexGuard& operator=(MutexGuard&&) = delete;
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() {
    if (m_lock) m_lock->release(std::uncaught_exceptions() > m_exceptions);
  }

  T& operator*() const { return *m_value; }
  T* operator->() const { return m_value; }

 private:
  friend class Mutex<T>;
  MutexGuard(detail::PoisonableLock& lock, T* value)
      : m_lock(&lock), m_value(value), m_exceptions(std::uncaught_exceptions()) {}

  detail::PoisonableLock* m_lock;
  T* m_value;
  int m_exceptions;
};

// A guard for a lock that protects no data (the operation lock).
template <>
class [[nodiscard]] MutexGuard<void> {
 public:
  MutexGuard(MutexGuard&& other) noexcept
      : m_lock(std::exchange(other.m_lock, nullptr)), m_exceptions(other.m_exceptions) {}
  MutexGuard& operator=(MutexGuard&&) = delete;
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() {
    if (m_lock) m_lock->release(std::uncaught_exceptions() > m_exceptions);
  }

 private:
  friend class Mutex<void>;
  explicit MutexGuard(detail::PoisonableLock& lock)
      : m_lock(&lock), m_exceptions(std::uncaught_exceptions()) {}

  detail::PoisonableLock* m_lock;
  int m_exceptions;
};

template <class T>
class Mutex {
 public:
  using Guard = MutexGuard<T>;

  template <class... Args>
  explicit Mutex(Args&&... args) : m_value(std::forward<Args>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the lock is free. A poisoned lock is released again at once and reported.
  std::expected<Guard, LockError> lock() {
    if (auto r = m_lock.acquire(); !r) return std::unexpected(r.error());
    return Guard(m_lock, &m_value);
  }
  // Takes the lock only when it is free now.
  std::expected<Guard, LockError> try_lock() {
    if (auto r = m_lock.try_acquire(); !r) return std::unexpected(r.error());
    return Guard(m_lock, &m_value);
  }
  // lock(), with a poisoned lock reported as Internal with the lock's own sentence.
  [[nodiscard]] Result<Guard> lock_or(std::string_view poisoned_sentence) {
    auto guard = lock();
    if (!guard) return fail(AppError::internal(std::string(poisoned_sentence)));
    return std::move(*guard);
  }

  bool poisoned() const { return m_lock.poisoned(); }
  // Marks the lock as if a holder had failed; for tests of the users' poisoned paths.
  void poison() { m_lock.poison(); }

 private:
  detail::PoisonableLock m_lock;
  T m_value;
};

template <>
class Mutex<void> {
 public:
  using Guard = MutexGuard<void>;

  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  std::expected<Guard, LockError> lock() {
    if (auto r = m_lock.acquire(); !r) return std::unexpected(r.error());
    return Guard(m_lock);
  }
  std::expected<Guard, LockError> try_lock() {
    if (auto r = m_lock.try_acquire(); !r) return std::unexpected(r.error());
    return Guard(m_lock);
  }
  bool poisoned() const { return m_lock.poisoned(); }
  void poison() { m_lock.poison(); }

 private:
  detail::PoisonableLock m_lock;
};

}  // namespace velnar
