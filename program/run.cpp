#include "program/run.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "desktop/updater.hpp"
#include "platform/task_runtime.hpp"
#include "platform/thread.hpp"
#include "program/external_actions.hpp"
#include "program/setup.hpp"
#include "shell/gtk/failure_window.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/test_control.hpp"
#include "ui/native/app_context.hpp"

namespace velnar {

namespace gtk = platform::gtk;

namespace {

// The generated context is large: it is built on a thread with room for it.
constexpr std::size_t kContextThreadStack = std::size_t{8} << 20;
constexpr std::string_view kStartFailed = "Velnar başlatılamadı";

// Ends the process at once, without static destructors: detached threads (the tray refresh, the
// watchdog, commands on the worker pool) may be in the middle of a pass.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// A start-up the program cannot continue from: the message on standard error and in a message
// window (the window and the tray may not exist yet, and a start from the desktop has no terminal
// to read), then status 1.
[[noreturn]] void fail_start(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::string_view reason = message;
  if (reason.starts_with(kStartFailed) && reason.substr(kStartFailed.size()).starts_with(": ")) {
    reason.remove_prefix(kStartFailed.size() + 2);
  }
  gtk::show_failure_window(kStartFailed, reason);
  end_process(1);
}

AppContext built_context() {
  std::optional<AppContext> context;
  std::string failure;
  auto ran = platform::run_on_joined_thread(kContextThreadStack, [&] {
    try {
      context.emplace(build_app_context());
    } catch (...) {
      failure = platform::describe_exception(std::current_exception());
    }
  });
  if (!ran) fail_start("unable to create thread with 8MiB stack");
  if (!context) {
    fail_start(fmt::format("the generated context failed during creation: {}", failure));
  }
  return std::move(*context);
}

}  // namespace

void run(int argc, char** argv) {
  const gtk::LaunchRequest launch = gtk::current_launch(argc, argv);
  // A later launch hands its arguments to the running instance and ends before it has opened a
  // display or the database.
  auto folder = gtk::runtime_folder(kAppIdentifier);
  if (!folder) fail_start(fmt::format("{}: {}", kStartFailed, folder.error().message));
  auto claim = gtk::claim_single_instance(*folder, launch);
  if (!claim) fail_start(fmt::format("{}: {}", kStartFailed, claim.error().message));
  if (claim->forwarded()) end_process(0);

  // The shell keeps a reference to the context for its whole life, which is the process's.
  static const AppContext context = built_context();
  auto created = gtk::GtkShell::create(context, std::move(claim->instance));
  if (!created) fail_start(fmt::format("{}: {}", kStartFailed, created.error().message));
  gtk::GtkShell& shell = **created;
  shell.set_second_instance_handler(on_second_instance);
  shell.set_autostart_args({std::string(platform::kHiddenArg)});
  shell.set_window_event_handler(on_main_window_event);
  shell.set_invoke_handler(invoke_handler);
  // Before setup runs: the update commands and the update thread find it from the start.
  (void)shell.app().manage_new<UpdateState>();

  std::optional<std::string> setup_error;
  auto ended = shell.run([&](const platform::AppHandle& app) -> platform::ShellStatus {
    auto ready = setup_app(app, launch.args);
    if (!ready) {
      setup_error = ready.error().message;
      return platform::shell_error(ready.error().message);
    }
#ifdef VELNAR_TEST_BUILD
    // Tests drive the page of the running program from their own process.
    if (const char* control = std::getenv(gtk::kTestControlVariable); control != nullptr) {
      if (auto serving = gtk::serve_test_control(*created, control); !serving) return serving;
    }
#endif
    return {};
  });
  if (!ended) {
    fail_start(setup_error ? *setup_error
                           : fmt::format("{}: {}", kStartFailed, ended.error().message));
  }
  end_started_processes(shell.app());
  end_process(*ended);
}

}  // namespace velnar
