#pragma once
// A desktop shell for tests: records everything the core asks of it (window calls, events, opened
// paths and addresses, dialogs, start at login, exit, tray changes) and lets a test act as the user
// (close a window, click the tray icon, choose a menu item, call a command from a page).
//
// The thread that creates the fake is its main thread. Work that another thread hands to the main
// thread waits until the test pumps (pump, pump_until, FakeCall::wait), as with a real event loop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/invoke.hpp"
#include "platform/shell.hpp"

namespace velnar::test {

// An event sent to the pages: to every page (no window) or to one label; the payload as JSON text.
struct FakeEvent {
  std::optional<std::string> window;
  std::string name;
  std::string payload;
};

class FakeShell;

// One call from a page, and its reply.
class FakeCall {
 public:
  const std::string& command() const { return m_command; }
  // Whether the invoke handler took the call (false: "Command {name} not found").
  bool handled() const;
  bool replied() const;
  // The first reply; empty before it arrived.
  std::optional<platform::InvokeReply> reply() const;
  // How many replies reached the page.
  int reply_count() const;
  std::thread::id reply_thread() const;
  // Pumps the fake's main thread until the reply arrived; false on timeout.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  friend class FakeShell;
  std::string m_command;
  std::weak_ptr<FakeShell> m_shell;
  mutable std::mutex m_mutex;
  bool m_handled = false;
  std::optional<platform::InvokeReply> m_reply;
  int m_reply_count = 0;
  std::thread::id m_reply_thread;
};

class FakeShell : public platform::Shell {
 public:
  struct WindowState {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
  };
  struct DialogRequest {
    bool folder = false;
    std::vector<platform::FileFilter> filters;
  };

  static std::shared_ptr<FakeShell> create();
  ~FakeShell() override;
  platform::AppHandle app();

  // Windows.
  void add_window(const std::string& label, bool visible = false);
  std::optional<WindowState> window_state(const std::string& label) const;
  void minimize(const std::string& label);
  // As the window's close button: the window-event handler runs, and the window closes unless the
  // handler prevented it. True when it closed.
  bool request_close(const std::string& label);
  // Window calls in order, as "label:show", "label:hide", "label:unminimize", "label:focus".
  std::vector<std::string> window_calls() const;
  // Every window call fails with this text while set.
  void fail_window_calls(std::optional<std::string> error);

  // Events.
  std::vector<FakeEvent> events() const;
  void clear_events();
  void set_event_listener(std::function<void(const FakeEvent&)> listener);

  // Opener: the paths and addresses handed over, in order.
  std::vector<std::string> opened() const;
  // From now on the opener fails with `error` (none: it opens again); `no_handler` says nothing
  // on the desktop could open the target, as the real opener does when no handler is found.
  void fail_opener(std::optional<std::string> error, bool no_handler = false);
  // Sees every path or address as it is handed over, on the calling thread.
  void set_opener_listener(std::function<void(const std::string&)> listener);

  // Dialogs: what the user picks in every dialog from now on (none: cancel).
  void answer_dialogs(std::optional<std::filesystem::path> choice);
  std::vector<DialogRequest> dialogs() const;

  // Start at login.
  bool autostart_on() const;
  void set_autostart_on(bool on);
  void fail_autostart_change(std::optional<std::string> error);
  void fail_autostart_query(std::optional<std::string> error);
  // Changes are accepted but have no effect (the state read back stays).
  void ignore_autostart_changes(bool ignore);

  // Whether a tray host is present (it is, unless a test says otherwise).
  void set_tray_host_present(bool present);

  // Exit: the code of the last exit request.
  std::optional<int> exit_code() const;

  // The single instance an update hands over, and the tray icons removed, in the order they
  // happen: "hand over", "held by", "claim again", "tray removed <id>", "exit <code>". The
  // listener sees each step as it happens (on the calling thread).
  std::vector<std::string> lifecycle() const;
  void set_lifecycle_listener(std::function<void(const std::string&)> listener);
  // Whether the process asked about holds the instance (false until a test says otherwise), and a
  // failure for the hand-over.
  void answer_instance_held(bool held);
  void fail_hand_over(std::optional<std::string> error);

  // Main thread.
  std::size_t pump();
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Ends the fake event loop: pending and later hand-overs to the main thread fail.
  void stop();

  // Tray.
  // Press and release `button` on the icon: its event handler sees the press, then the release;
  // the release opens the icon's current menu (a left release only when the icon opens its menu on
  // a left click). Returns the menu that opened.
  std::optional<platform::Menu> click_tray_icon(const std::string& icon_id,
                                                platform::MouseButton button);
  // As the user choosing an enabled item of the icon's current menu: a check item's mark flips,
  // then the menu-event handler runs. False when the menu has no such enabled item.
  bool choose_menu_item(const std::string& icon_id, const std::string& item_id);
  // Registering a tray icon fails with this text while set.
  void fail_tray_icon(std::optional<std::string> error);
  // Change notifications received for menus and icons. Like the real event loop, the fake carries
  // out a change made on another thread on its main thread, so that thread waits for a pump.
  int tray_changes() const;

  // Commands from a page. The reply listener sees every reply as it is sent, on the replying
  // thread.
  std::shared_ptr<FakeCall> invoke(std::string command, platform::InvokeBody body,
                                   std::string window = "main");
  // `json_args` as the page sends it. Text the strict parse refuses (not JSON, nested too deep)
  // never reaches the handler: as in the real shell, the call's one reply is the refusal, the
  // JSON string "the arguments are not JSON: {reason}".
  std::shared_ptr<FakeCall> invoke(std::string command, std::string_view json_args,
                                   std::string window = "main");
  void set_reply_listener(
      std::function<void(const std::string& command, const platform::InvokeReply&)> listener);

 private:
  // A call and the channel of its one reply.
  std::pair<std::shared_ptr<FakeCall>, platform::InvokeResolver> new_call(std::string command);

 public:
 protected:
  std::vector<std::string> window_labels() const override;
  platform::ShellStatus show_window(const std::string& label) override;
  platform::ShellStatus hide_window(const std::string& label) override;
  platform::ShellStatus unminimize_window(const std::string& label) override;
  platform::ShellStatus focus_window(const std::string& label) override;
  platform::ShellStatus emit_event(const std::optional<std::string>& label, std::string_view event,
                                   const nlohmann::ordered_json& payload) override;
  platform::ShellStatus open_path(const std::filesystem::path& path) override;
  platform::ShellStatus open_url(const std::string& url) override;
  std::optional<std::filesystem::path> pick_folder() override;
  std::optional<std::filesystem::path> pick_file(
      const std::vector<platform::FileFilter>& filters) override;
  platform::ShellResult<bool> autostart_enabled() override;
  platform::ShellStatus set_autostart(bool enabled) override;
  bool tray_host_present() const override;
  void exit(int code) override;
  platform::ShellStatus hand_over_instance() override;
  platform::ShellStatus claim_instance_again() override;
  bool wait_instance_held_by(int pid, std::chrono::milliseconds limit) override;
  bool on_main_thread() const override;
  platform::ShellStatus run_on_main_and_wait(std::function<void()> job) override;
  bool event_loop_ended() const override;
  platform::ShellStatus tray_icon_added(const platform::TrayIcon& icon) override;
  void tray_icon_removed(const platform::TrayIcon& icon) override;
  platform::ShellStatus tray_icon_changed(const platform::TrayIcon& icon) override;
  platform::ShellStatus menu_item_changed(const platform::MenuItem& item) override;

 private:
  FakeShell();
  platform::ShellStatus window_call(const std::string& label, std::string_view call);
  platform::ShellStatus count_tray_change();
  platform::ShellStatus record_opened(std::string text);
  struct MainJob;

  const std::thread::id m_main_thread;
  mutable std::mutex m_mutex;
  std::condition_variable m_main_wake;
  std::deque<std::shared_ptr<MainJob>> m_main_jobs;
  bool m_stopped = false;

  std::map<std::string, WindowState> m_windows;
  std::vector<std::string> m_window_calls;
  std::optional<std::string> m_window_error;
  std::vector<FakeEvent> m_events;
  std::function<void(const FakeEvent&)> m_event_listener;
  std::vector<std::string> m_opened;
  std::optional<platform::ShellError> m_opener_error;
  std::function<void(const std::string&)> m_opener_listener;
  std::optional<std::filesystem::path> m_dialog_choice;
  std::vector<DialogRequest> m_dialogs;
  bool m_autostart = false;
  bool m_autostart_ignores = false;
  std::optional<std::string> m_autostart_change_error;
  std::optional<std::string> m_autostart_query_error;
  bool m_tray_host = true;
  std::optional<int> m_exit_code;
  std::vector<std::string> m_lifecycle;
  std::function<void(const std::string&)> m_lifecycle_listener;
  bool m_instance_held = false;
  std::optional<std::string> m_hand_over_error;
  void record_step(std::string step);
  std::optional<std::string> m_tray_error;
  int m_tray_changes = 0;
  std::function<void(const std::string&, const platform::InvokeReply&)> m_reply_listener;
};

// A thread a test starts beside the fake's main thread. join() waits for it as std::thread does.
// Leaving the test's scope while it still runs (a failed ASSERT returns early) first ends the
// fake's event loop, which releases a thread waiting for the main thread or looping until the loop
// ends, and then joins it: the test fails, and the program's later tests still run.
class ShellThread {
 public:
  template <class Body>
  ShellThread(FakeShell& shell, Body&& body)
      : m_shell(&shell), m_thread(std::forward<Body>(body)) {}
  ShellThread(ShellThread&&) noexcept = default;
  ShellThread& operator=(ShellThread&&) = delete;
  ~ShellThread() {
    if (!m_thread.joinable()) return;
    m_shell->stop();
    m_thread.join();
  }
  void join() { m_thread.join(); }

 private:
  FakeShell* m_shell;
  std::jthread m_thread;
};

}  // namespace velnar::test
