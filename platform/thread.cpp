#include "platform/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <system_error>

namespace velnar::platform {

namespace {

#ifdef VELNAR_TEST_BUILD
std::atomic<int> g_refused{0};
#endif

void* run_body(void* data) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(data));
  (*body)();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> start_detached_thread(std::function<void()> body) {
#ifdef VELNAR_TEST_BUILD
  if (const int refused = g_refused.load(); refused != 0) {
    return std::unexpected(std::system_category().message(refused));
  }
#endif
  // pthread_create reports a refusal as a value; std::thread would throw it.
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(std::system_category().message(rc));
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &run_body, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::system_category().message(rc));
  (void)owned.release();  // the thread owns it now
  return {};
}

#ifdef VELNAR_TEST_BUILD
void refuse_thread_starts(int error_number) {
  g_refused.store(error_number);
}
#endif

}  // namespace velnar::platform
