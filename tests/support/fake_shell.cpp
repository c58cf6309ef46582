/*
 * Implements an in-process fake of the platform shell for tests. It records windows, events,
 * opened paths, dialogs, autostart, lifecycle steps and tray changes under one mutex, and its
 * setters script failures. Commands enter through invoke, which builds a FakeCall with a resolver
 * and passes both to deliver_invoke; the resolver stores the first reply in the call and wakes the
 * shell. Work sent to the main thread is queued as MainJob entries that only pump runs, on the
 * test's thread. FakeCall::wait and pump_until keep pumping until a reply arrives or time runs
 * out, and stop fails every job still queued.
 */
#include "tests/support/fake_shell.hpp"

#include <fmt/format.h>

#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/json.hpp"

namespace velnar::test {

using platform::InvokeReply;
using platform::ShellResult;
using platform::ShellStatus;

// ---------------------------------------------------------------------------------------------
// FakeCall

bool FakeCall::handled() const {
  std::lock_guard lock(m_mutex);
  return m_handled;
}

bool FakeCall::replied() const {
  std::lock_guard lock(m_mutex);
  return m_reply.has_value();
}

std::optional<InvokeReply> FakeCall::reply() const {
  std::lock_guard lock(m_mutex);
  return m_reply;
}

int FakeCall::reply_count() const {
  std::lock_guard lock(m_mutex);
  return m_reply_count;
}

std::thread::id FakeCall::reply_thread() const {
  std::lock_guard lock(m_mutex);
  return m_reply_thread;
}

// Once the shell is gone, wait can only report whether a reply already came. Otherwise it pumps,
// so main-thread jobs the command queued can run before the reply they lead to.
bool FakeCall::wait(std::chrono::milliseconds timeout) {
  auto shell = m_shell.lock();
  if (!shell) return replied();
  return shell->pump_until([this] { return replied(); }, timeout);
}

// ---------------------------------------------------------------------------------------------
// FakeShell

struct FakeShell::MainJob {
  std::function<void()> job;
  // pump sets `ran` to true after running the job; stop sets it to false without running it.
  std::promise<bool> ran;
};

// The thread that creates the shell counts as its main thread.
FakeShell::FakeShell() : m_main_thread(std::this_thread::get_id()) {}

FakeShell::~FakeShell() {
  stop();
}

std::shared_ptr<FakeShell> FakeShell::create() {
  // The shell is always owned by a shared_ptr, which app() and new_call need for shared_from_this.
  return std::shared_ptr<FakeShell>(new FakeShell());
}

platform::AppHandle FakeShell::app() {
  return platform::AppHandle(shared_from_this());
}

// Windows

void FakeShell::add_window(const std::string& label, bool visible) {
  std::lock_guard lock(m_mutex);
  // Adding an existing label replaces that window, clearing its minimized and focused flags.
  m_windows[label] = WindowState{visible, false, false};
}

std::optional<FakeShell::WindowState> FakeShell::window_state(const std::string& label) const {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return std::nullopt;
  return it->second;
}

void FakeShell::minimize(const std::string& label) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_windows.find(label); it != m_windows.end()) {
    it->second.minimized = true;
    it->second.focused = false;
  }
}

bool FakeShell::request_close(const std::string& label) {
  if (!window_state(label)) return false;
  // When the close request is refused or unknown, the window stays. Otherwise it is erased before
  // Destroyed is delivered, so handlers of Destroyed no longer find it.
  if (!deliver_window_event(label, platform::WindowEventKind::CloseRequested)) return false;
  {
    std::lock_guard lock(m_mutex);
    m_windows.erase(label);
  }
  (void)deliver_window_event(label, platform::WindowEventKind::Destroyed);
  return true;
}

std::vector<std::string> FakeShell::window_calls() const {
  std::lock_guard lock(m_mutex);
  return m_window_calls;
}

void FakeShell::fail_window_calls(std::optional<std::string> error) {
  std::lock_guard lock(m_mutex);
  m_window_error = std::move(error);
}

std::vector<std::string> FakeShell::window_labels() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, state] : m_windows)
    labels.push_back(label);
  return labels;
}

ShellStatus FakeShell::window_call(const std::string& label, std::string_view call) {
  std::lock_guard lock(m_mutex);
  // Every call is recorded, including ones that fail because of a scripted error or an unknown
  // label.
  m_window_calls.push_back(fmt::format("{}:{}", label, call));
  if (m_window_error) return platform::shell_error(*m_window_error);
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return platform::shell_error(fmt::format("no window {}", label));
  WindowState& window = it->second;
  if (call == "show") {
    window.visible = true;
  } else if (call == "hide") {
    window.visible = false;
    window.focused = false;
  } else if (call == "unminimize") {
    window.minimized = false;
  } else if (call == "focus") {
    // Focusing clears focus on every other window, so at most one window is focused; focus does
    // not unminimize.
    for (auto& [other, state] : m_windows)
      state.focused = false;
    window.focused = true;
  }
  // Call names other than the four handled above change nothing and report success.
  return {};
}

ShellStatus FakeShell::show_window(const std::string& label) {
  return window_call(label, "show");
}
ShellStatus FakeShell::hide_window(const std::string& label) {
  return window_call(label, "hide");
}
ShellStatus FakeShell::unminimize_window(const std::string& label) {
  return window_call(label, "unminimize");
}
ShellStatus FakeShell::focus_window(const std::string& label) {
  return window_call(label, "focus");
}

// Events

std::vector<FakeEvent> FakeShell::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

void FakeShell::clear_events() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

void FakeShell::set_event_listener(std::function<void(const FakeEvent&)> listener) {
  std::lock_guard lock(m_mutex);
  m_event_listener = std::move(listener);
}

ShellStatus FakeShell::emit_event(const std::optional<std::string>& label, std::string_view event,
                                  const nlohmann::ordered_json& payload) {
  // The payload is serialized now, so later changes to the json object do not alter the record.
  FakeEvent recorded{label, std::string(event), platform::dump_json(payload)};
  std::function<void(const FakeEvent&)> listener;
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back(recorded);
    listener = m_event_listener;
  }
  // The listener is copied under the lock and called after it is released, so it can call back
  // into the shell without deadlocking on the non-recursive mutex.
  if (listener) listener(recorded);
  return {};
}

// Opener

std::vector<std::string> FakeShell::opened() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

void FakeShell::fail_opener(std::optional<std::string> error, bool no_handler) {
  std::lock_guard lock(m_mutex);
  m_opener_error.reset();
  // Passing nullopt clears the scripted failure; otherwise every open fails with this error and
  // the no_handler flag.
  if (error) m_opener_error = platform::ShellError{std::move(*error), no_handler};
}

ShellStatus FakeShell::record_opened(std::string text) {
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(m_mutex);
    // While the opener is failing, nothing is recorded and the listener is not called.
    if (m_opener_error) return std::unexpected(*m_opener_error);
    m_opened.push_back(text);
    listener = m_opener_listener;
  }
  if (listener) listener(text);
  return {};
}

void FakeShell::set_opener_listener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(m_mutex);
  m_opener_listener = std::move(listener);
}

ShellStatus FakeShell::open_path(const std::filesystem::path& path) {
  return record_opened(path.string());
}

ShellStatus FakeShell::open_url(const std::string& url) {
  return record_opened(url);
}

// Dialogs

void FakeShell::answer_dialogs(std::optional<std::filesystem::path> choice) {
  std::lock_guard lock(m_mutex);
  m_dialog_choice = std::move(choice);
}

std::vector<FakeShell::DialogRequest> FakeShell::dialogs() const {
  std::lock_guard lock(m_mutex);
  return m_dialogs;
}

std::optional<std::filesystem::path> FakeShell::pick_folder() {
  std::lock_guard lock(m_mutex);
  // A folder dialog is recorded with `true` and no filters. Every dialog returns the same scripted
  // choice.
  m_dialogs.push_back({true, {}});
  return m_dialog_choice;
}

std::optional<std::filesystem::path> FakeShell::pick_file(
    const std::vector<platform::FileFilter>& filters) {
  std::lock_guard lock(m_mutex);
  m_dialogs.push_back({false, filters});
  return m_dialog_choice;
}

// Start at login

bool FakeShell::autostart_on() const {
  std::lock_guard lock(m_mutex);
  return m_autostart;
}

void FakeShell::set_autostart_on(bool on) {
  std::lock_guard lock(m_mutex);
  m_autostart = on;
}

void FakeShell::fail_autostart_change(std::optional<std::string> error) {
  std::lock_guard lock(m_mutex);
  m_autostart_change_error = std::move(error);
}

void FakeShell::fail_autostart_query(std::optional<std::string> error) {
  std::lock_guard lock(m_mutex);
  m_autostart_query_error = std::move(error);
}

void FakeShell::ignore_autostart_changes(bool ignore) {
  std::lock_guard lock(m_mutex);
  m_autostart_ignores = ignore;
}

ShellResult<bool> FakeShell::autostart_enabled() {
  std::lock_guard lock(m_mutex);
  if (m_autostart_query_error) return platform::shell_error(*m_autostart_query_error);
  return m_autostart;
}

ShellStatus FakeShell::set_autostart(bool enabled) {
  std::lock_guard lock(m_mutex);
  if (m_autostart_change_error) return platform::shell_error(*m_autostart_change_error);
  // When changes are ignored, the call still succeeds but the state stays as it was.
  if (!m_autostart_ignores) m_autostart = enabled;
  return {};
}

// Tray host

void FakeShell::set_tray_host_present(bool present) {
  std::lock_guard lock(m_mutex);
  m_tray_host = present;
}

bool FakeShell::tray_host_present() const {
  std::lock_guard lock(m_mutex);
  return m_tray_host;
}

// Exit

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

void FakeShell::exit(int code) {
  {
    std::lock_guard lock(m_mutex);
    m_exit_code = code;
  }
  record_step("exit " + std::to_string(code));
}

void FakeShell::record_step(std::string step) {
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(m_mutex);
    m_lifecycle.push_back(step);
    listener = m_lifecycle_listener;
  }
  if (listener) listener(step);
}

std::vector<std::string> FakeShell::lifecycle() const {
  std::lock_guard lock(m_mutex);
  return m_lifecycle;
}

void FakeShell::set_lifecycle_listener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(m_mutex);
  m_lifecycle_listener = std::move(listener);
}

void FakeShell::answer_instance_held(bool held) {
  std::lock_guard lock(m_mutex);
  m_instance_held = held;
}

void FakeShell::fail_hand_over(std::optional<std::string> error) {
  std::lock_guard lock(m_mutex);
  m_hand_over_error = std::move(error);
}

ShellStatus FakeShell::hand_over_instance() {
  // The step is recorded before the lock is taken, because record_step locks m_mutex itself, so it
  // is recorded even when the handover fails.
  record_step("hand over");
  std::lock_guard lock(m_mutex);
  if (m_hand_over_error) return platform::shell_error(*m_hand_over_error);
  return {};
}

ShellStatus FakeShell::claim_instance_again() {
  record_step("claim again");
  return {};
}

bool FakeShell::wait_instance_held_by(int, std::chrono::milliseconds limit) {
  bool held = false;
  {
    std::lock_guard lock(m_mutex);
    held = m_instance_held;
  }
  // When the instance is not held, the caller waits the whole limit before getting false; the
  // process id is not looked at.
  if (!held) {
    std::this_thread::sleep_for(limit);
    return false;
  }
  record_step("held by");
  return true;
}

// Main thread

bool FakeShell::on_main_thread() const {
  return std::this_thread::get_id() == m_main_thread;
}

ShellStatus FakeShell::run_on_main_and_wait(std::function<void()> job) {
  // On the main thread the job runs inline, since queueing it would wait on a pump this same
  // thread has to make.
  if (on_main_thread()) {
    job();
    return {};
  }
  auto pending = std::make_shared<MainJob>();
  pending->job = std::move(job);
  auto ran = pending->ran.get_future();
  {
    std::lock_guard lock(m_mutex);
    // After stop, new jobs are refused instead of queued.
    if (m_stopped) return platform::shell_error("the event loop has ended");
    m_main_jobs.push_back(pending);
  }
  m_main_wake.notify_all();
  // This blocks until pump has run the job (true) or stop has dropped it (false).
  if (!ran.get()) return platform::shell_error("the event loop has ended");
  return {};
}

std::size_t FakeShell::pump() {
  std::deque<std::shared_ptr<MainJob>> jobs;
  {
    std::lock_guard lock(m_mutex);
    // Taking the whole queue lets jobs run without the lock. Jobs they queue wait for the next
    // pump.
    jobs.swap(m_main_jobs);
  }
  for (auto& pending : jobs) {
    pending->job();
    pending->ran.set_value(true);
  }
  return jobs.size();
}

bool FakeShell::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (done()) return true;
    // done() is checked before the deadline, so a condition that is already true wins even with a
    // zero timeout.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(m_mutex);
    // Replies wake this too; the short wait also covers conditions nobody signals.
    m_main_wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return !m_main_jobs.empty(); });
  }
}

bool FakeShell::event_loop_ended() const {
  std::lock_guard lock(m_mutex);
  return m_stopped;
}

void FakeShell::stop() {
  std::deque<std::shared_ptr<MainJob>> jobs;
  {
    std::lock_guard lock(m_mutex);
    // From here on run_on_main_and_wait refuses new jobs, and jobs already queued are answered
    // with false, so their waiting threads get an error. The destructor calls stop.
    m_stopped = true;
    jobs.swap(m_main_jobs);
  }
  wake_loop_end_waiters();
  for (auto& pending : jobs)
    pending->ran.set_value(false);
}

// Tray

namespace {

// The enabled item with this id, searched through enabled submenus only (what a user can reach).
std::optional<platform::MenuItem> reachable_item(const std::vector<platform::MenuItem>& entries,
                                                 const std::string& id) {
  for (const platform::MenuItem& entry : entries) {
    // A disabled entry hides its whole submenu. The search goes depth-first, the first match wins,
    // and separators never match.
    if (!entry.enabled()) continue;
    if (entry.kind() == platform::MenuItemKind::Submenu) {
      if (auto found = reachable_item(entry.entries(), id)) return found;
    } else if (entry.kind() != platform::MenuItemKind::Separator && entry.id() == id) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<platform::Menu> FakeShell::click_tray_icon(const std::string& icon_id,
                                                         platform::MouseButton button) {
  auto icon = app().tray_icon_by_id(icon_id);
  if (!icon) return std::nullopt;
  using platform::ButtonState;
  using platform::TrayIconEvent;
  // A click is delivered as a Down event followed by an Up event, whichever button is used.
  deliver_tray_icon_event(icon_id, {TrayIconEvent::Kind::Click, button, ButtonState::Down});
  deliver_tray_icon_event(icon_id, {TrayIconEvent::Kind::Click, button, ButtonState::Up});
  if (button == platform::MouseButton::Middle) return std::nullopt;
  // The menu is returned for a right click, and for a left click only when the icon opens its menu
  // on left click.
  if (button == platform::MouseButton::Left && !icon->menu_on_left_click()) return std::nullopt;
  return icon->menu();
}

bool FakeShell::choose_menu_item(const std::string& icon_id, const std::string& item_id) {
  auto icon = app().tray_icon_by_id(icon_id);
  if (!icon) return false;
  auto item = reachable_item(icon->menu().entries(), item_id);
  if (!item) return false;
  // A check item is toggled before its event is delivered, so handlers see the new state.
  if (item->kind() == platform::MenuItemKind::Check) (void)item->set_checked(!item->checked());
  deliver_menu_event(icon_id, item_id);
  return true;
}

void FakeShell::fail_tray_icon(std::optional<std::string> error) {
  std::lock_guard lock(m_mutex);
  m_tray_error = std::move(error);
}

int FakeShell::tray_changes() const {
  std::lock_guard lock(m_mutex);
  return m_tray_changes;
}

ShellStatus FakeShell::tray_icon_added(const platform::TrayIcon&) {
  std::lock_guard lock(m_mutex);
  if (m_tray_error) return platform::shell_error(*m_tray_error);
  return {};
}

void FakeShell::tray_icon_removed(const platform::TrayIcon& icon) {
  record_step("tray removed " + icon.id());
}

ShellStatus FakeShell::count_tray_change() {
  // The count only rises once the change runs on the main thread. A caller on another thread
  // blocks until a pump runs it, and gets an error if the shell has stopped.
  return run_on_main_and_wait([this] {
    std::lock_guard lock(m_mutex);
    ++m_tray_changes;
  });
}

ShellStatus FakeShell::tray_icon_changed(const platform::TrayIcon&) {
  return count_tray_change();
}

ShellStatus FakeShell::menu_item_changed(const platform::MenuItem&) {
  return count_tray_change();
}

// Commands

void FakeShell::set_reply_listener(
    std::function<void(const std::string&, const platform::InvokeReply&)> listener) {
  std::lock_guard lock(m_mutex);
  m_reply_listener = std::move(listener);
}

std::pair<std::shared_ptr<FakeCall>, platform::InvokeResolver> FakeShell::new_call(
    std::string command) {
  auto self = std::static_pointer_cast<FakeShell>(shared_from_this());
  auto call = std::make_shared<FakeCall>();
  call->m_command = command;
  call->m_shell = self;
  std::weak_ptr<FakeShell> weak = self;
  // The resolver holds the call strongly and the shell weakly, so a resolver kept by a command
  // does not keep the shell alive.
  platform::InvokeResolver resolver(command, [call, weak](InvokeReply reply) {
    auto shell = weak.lock();
    // The listener sees the reply before anyone waiting for it does, so what it writes for this
    // call always comes before what the next call causes.
    if (shell) {
      std::function<void(const std::string&, const InvokeReply&)> listener;
      {
        std::lock_guard lock(shell->m_mutex);
        listener = shell->m_reply_listener;
      }
      if (listener) listener(call->m_command, reply);
    }
    {
      std::lock_guard lock(call->m_mutex);
      ++call->m_reply_count;
      // Only the first reply and its thread are stored, but every reply is counted, so tests can
      // see a command that replied twice.
      if (!call->m_reply) {
        call->m_reply = std::move(reply);
        call->m_reply_thread = std::this_thread::get_id();
      }
    }
    // This wakes pump_until so it can check done() again.
    if (shell) shell->m_main_wake.notify_all();
  });
  return {call, resolver};
}

std::shared_ptr<FakeCall> FakeShell::invoke(std::string command, platform::InvokeBody body,
                                            std::string window) {
  auto [call, resolver] = new_call(command);
  const bool handled = deliver_invoke(platform::InvokeMessage{
      std::move(command), std::move(body), app(), std::move(window), std::move(resolver)});
  {
    std::lock_guard lock(call->m_mutex);
    // handled is set only after deliver_invoke returns, while an inline reply may already be
    // stored by then.
    call->m_handled = handled;
  }
  return call;
}

std::shared_ptr<FakeCall> FakeShell::invoke(std::string command, std::string_view json_args,
                                            std::string window) {
  auto body = platform::InvokeBody::parse(json_args);
  if (!body) {
    auto [call, resolver] = new_call(std::move(command));
    // Arguments that are not JSON never reach the handler; the call is rejected through its own
    // resolver.
    resolver.reject_message("the arguments are not JSON: " + body.error().message);
    return call;
  }
  return invoke(std::move(command), std::move(*body), std::move(window));
}

}  // namespace velnar::test
