#pragma once
// Threads that run on their own: started, detached, never waited for; and one short-lived thread
// with a stack of a chosen size that the caller waits for. The system may refuse a new thread (no
// memory, a limit on threads); that is reported as its own text, never thrown.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velnar::platform {

// The longest thread name the system keeps (Linux: 16 bytes with the terminating NUL).
inline constexpr std::size_t kSystemThreadNameMax = 15;

struct ThreadOptions {
  // Shown by the system for the thread (/proc/<pid>/task/<tid>/comm), cut to its first
  // kSystemThreadNameMax bytes; empty leaves the process's name.
  std::string name;
  // The stack reserved for the thread; 0 takes the system's default.
  std::size_t stack_size = 0;
};

// The part of `name` the system keeps.
std::string_view system_thread_name(std::string_view name);

// Starts a detached thread that runs `body`. The system's description of the error when it
// refuses; `body` then never runs.
[[nodiscard]] std::expected<void, std::string> start_detached_thread(
    std::function<void()> body, const ThreadOptions& options = {});

// Runs `body` on a new thread with `stack_size` bytes of stack and waits for it to end. The
// system's description of the error when it refuses the thread; `body` then never runs.
[[nodiscard]] std::expected<void, std::string> run_on_joined_thread(std::size_t stack_size,
                                                                    std::function<void()> body);

#ifdef VELNAR_TEST_BUILD
// Test builds only: every later start is refused as the system would refuse it with `error_number`
// (0 allows starts again).
void refuse_thread_starts(int error_number);
#endif

}  // namespace velnar::platform
