#include "services/readiness.hpp"

#include <fmt/format.h>

#include <thread>

namespace velnar {

std::optional<std::string> wait_until_ready(platform::Child& child,
                                            const std::function<bool()>& listening,
                                            std::chrono::seconds limit,
                                            std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!listening()) {
    const auto status = child.try_wait();
    if (status && *status) {
      return fmt::format("süreç beklenmedik şekilde kapandı (çıkış kodu {})",
                         (*status)->shell_code());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fmt::format("{} saniye içinde hazır olmadı", limit.count());
    }
    // Returns early when the child ends, so an exit is reported at once.
    (void)child.wait_for(poll);
  }
  return std::nullopt;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

AppError port_still_held_error(std::string_view service, std::uint16_t port) {
  return AppError::service_failed(
      std::string(service), fmt::format("port {} hâlâ Velnar süreci tarafından tutuluyor", port));
}

}  // namespace velnar
