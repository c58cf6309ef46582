/*
 * Both public calls pack the body and a thread name into a heap-allocated Start and pass it to
 * create(), which sets the detach state and stack size on pthread attributes and starts run_body
 * with it. On the new thread, run_body takes the Start back into a unique_ptr, names the thread,
 * runs the body and frees the Start. Ownership moves to the thread only once pthread_create
 * succeeds; on a refusal the caller's unique_ptr frees the Start and the body never runs. In test
 * builds, a stored error number makes every start fail before any attribute is set up.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <system_error>

namespace velnar::platform {

namespace {

#ifdef VELNAR_TEST_BUILD
// A nonzero value is the error number every later create() reports instead of starting a thread;
// it is atomic so a test can set it while other threads start.
std::atomic<int> g_refused{0};
#endif

struct Start {
  std::function<void()> body;
  std::string name;
};

void* run_body(void* data) {
  std::unique_ptr<Start> start(static_cast<Start*>(data));
  // Named from inside: a detached thread may have ended before its creator could name it.
  if (!start->name.empty()) (void)pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

std::string error_text(int rc) {
  return std::system_category().message(rc);
}

// Creates the thread; on success the thread owns `start`. `thread` receives its id.
std::expected<void, std::string> create(std::unique_ptr<Start>& start, std::size_t stack_size,
                                        bool detached, pthread_t& thread) {
#ifdef VELNAR_TEST_BUILD
  if (const int refused = g_refused.load(); refused != 0)
    return std::unexpected(error_text(refused));
#endif
  // pthread_create reports a refusal as a value; std::thread would throw it.
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(error_text(rc));
  // A joined thread keeps the default joinable state, so run_on_joined_thread can wait for it with
  // pthread_join.
  int rc = detached ? pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) : 0;
  if (rc == 0 && stack_size != 0) rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = pthread_create(&thread, &attr, &run_body, start.get());
  // Destroying the attributes does not affect a thread already created from them, so this runs on
  // success and on failure alike.
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(error_text(rc));
  (void)start.release();  // the thread owns it now
  return {};
}

}  // namespace

std::string_view system_thread_name(std::string_view name) {
  // Cuts the name to its first 15 bytes: "background-worker-1" (19 bytes) becomes
  // "background-work". A shorter name comes back whole.
  return name.substr(0, kSystemThreadNameMax);
}

std::expected<void, std::string> start_detached_thread(std::function<void()> body,
                                                       const ThreadOptions& options) {
  auto start = std::make_unique<Start>(
      Start{std::move(body), std::string(system_thread_name(options.name))});
  pthread_t thread;
  return create(start, options.stack_size, true, thread);
}

std::expected<void, std::string> run_on_joined_thread(std::size_t stack_size,
                                                      std::function<void()> body) {
  // An empty name makes run_body skip naming, so the joined thread keeps the process's name.
  auto start = std::make_unique<Start>(Start{std::move(body), {}});
  pthread_t thread;
  if (auto created = create(start, stack_size, false, thread); !created) return created;
  if (const int rc = pthread_join(thread, nullptr); rc != 0) {
    return std::unexpected(error_text(rc));
  }
  return {};
}

#ifdef VELNAR_TEST_BUILD
void refuse_thread_starts(int error_number) {
  g_refused.store(error_number);
}
#endif

}  // namespace velnar::platform
