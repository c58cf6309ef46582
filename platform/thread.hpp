#pragma once
// Threads that run on their own: started, detached, never waited for. The system may refuse a new
// thread (no memory, a limit on threads); that is reported as its own text, never thrown.

#include <expected>
#include <functional>
#include <string>

namespace velnar::platform {

// Starts a detached thread with the default stack that runs `body`. The system's description of
// the error when it refuses; `body` then never runs.
[[nodiscard]] std::expected<void, std::string> start_detached_thread(std::function<void()> body);

#ifdef VELNAR_TEST_BUILD
// Test builds only: every later start is refused as the system would refuse it with `error_number`
// (0 allows starts again).
void refuse_thread_starts(int error_number);
#endif

}  // namespace velnar::platform
