/*
 * Implements the waits that follow a server start or stop, and builds the error for a stop that
 * leaves the port held. Both waits ask a caller's test in a loop, pausing between asks for a span
 * from poll_pause that grows with the time already waited. wait_until_ready also watches the
 * started child and returns a message when it exits or the deadline passes; wait_until only sleeps
 * and answers true or false.
 */
#include "services/readiness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace velnar {

std::chrono::milliseconds poll_pause(std::chrono::steady_clock::duration waited,
                                     std::chrono::milliseconds cap) {
  // With a cap of 200 ms: after 40 ms the share is 2 ms and is raised to kFirstPoll (5 ms); after
  // 800 ms it is 50 ms; from 3.2 s on it stays at the cap. A cap below kFirstPoll wins, because
  // the min is taken last.
  const auto share = std::chrono::duration_cast<std::chrono::milliseconds>(waited / 16);
  return std::min(std::max(share, kFirstPoll), cap);
}

std::optional<std::string> wait_until_ready(platform::Child& child,
                                            const std::function<bool()>& listening,
                                            std::chrono::seconds limit,
                                            std::chrono::milliseconds poll) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  while (!listening()) {
    const auto status = child.try_wait();
    // An empty outer optional means the question failed and an empty inner one means the child
    // still runs; both keep waiting.
    if (status && *status) {
      return fmt::format("süreç beklenmedik şekilde kapandı (çıkış kodu {})",
                         (*status)->shell_code());
    }
    // The exit test comes first, so a child that has ended by the deadline is reported as an exit,
    // not a timeout.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fmt::format("{} saniye içinde hazır olmadı", limit.count());
    }
    // Returns early when the child ends, so an exit is reported at once.
    (void)child.wait_for(poll_pause(std::chrono::steady_clock::now() - start, poll));
  }
  return std::nullopt;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(poll_pause(now - start, poll));
  }
  return true;
}

AppError port_still_held_error(std::string_view service, std::uint16_t port) {
  return AppError::service_failed(
      std::string(service), fmt::format("port {} hâlâ Velnar süreci tarafından tutuluyor", port));
}

}  // namespace velnar
