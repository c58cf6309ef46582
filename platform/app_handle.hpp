#pragma once
// The application handle: what the core holds of the desktop shell (never a backend). A cheap,
// copyable, thread-safe reference to the running shell: its managed state, windows, events to the
// pages, tray model, opener, dialogs, start at login, exit and the main thread.

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/shell.hpp"
#include "platform/shell_result.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace velnar::platform {

// Thrown by AppHandle::state<T>() when no T was registered. That is a fault of start-up, never of
// input: left uncaught it ends the process with its message; the command dispatcher turns it into
// an `Internal` reply.
class StateNotManaged : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The readable name of a type, for messages ("velnar::AppState").
std::string type_name(const std::type_info& type);

// Copies are cheap and may be used from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Shell> shell);

  // Managed state: one value per type, registered once, looked up by type from any thread. A second
  // registration of a type keeps the first value; the call then returns false.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return m_shell->add_state(typeid(T), std::move(value));
  }
  template <class T, class... Args>
  bool manage_new(Args&&... args) const {
    if (try_state<T>() != nullptr) return false;
    return manage<T>(std::make_shared<T>(std::forward<Args>(args)...));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(m_shell->find_state(typeid(T)));
  }
  // Throws StateNotManaged ("state() called before manage() for {type name}") when missing.
  template <class T>
  T& state() const {
    if (T* found = try_state<T>()) return *found;
    throw StateNotManaged(state_missing_text(typeid(T)));
  }

  std::optional<Window> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Events to the pages, best effort: failures are dropped.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) const;

  // Tray model.
  MenuItem menu_item(std::string id, std::string text, bool enabled) const;
  MenuItem check_item(std::string id, std::string text, bool enabled, bool checked) const;
  MenuItem separator() const;
  MenuItem submenu(std::string title, bool enabled, std::vector<MenuItem> entries) const;
  Menu menu(std::vector<MenuItem> entries) const;
  // Registers the icon under its id; fails with the backend's error, or when the id is taken.
  ShellResult<TrayIcon> add_tray_icon(TrayIconSpec spec) const;
  std::optional<TrayIcon> tray_icon_by_id(std::string_view id) const;
  // Unregisters the icon; the backend takes it off the notification area.
  std::optional<TrayIcon> remove_tray_icon(std::string_view id) const;

  ShellStatus open_path(const std::filesystem::path& path) const;
  ShellStatus open_url(const std::string& url) const;
  std::optional<std::filesystem::path> pick_folder() const;
  std::optional<std::filesystem::path> pick_file(const std::vector<FileFilter>& filters) const;

  ShellResult<bool> autostart_enabled() const;
  ShellStatus enable_autostart() const;
  ShellStatus disable_autostart() const;

  // Whether a tray icon can be seen and used now (shell.hpp).
  bool tray_host_present() const;

  void exit(int code) const;

  // The single instance handed to a new version of the program and claimed back (shell.hpp).
  ShellStatus hand_over_instance() const;
  ShellStatus claim_instance_again() const;
  bool wait_instance_held_by(int pid, std::chrono::milliseconds limit) const;

  bool on_main_thread() const;
  // Whether the shell's event loop has ended: background loops stop then.
  bool event_loop_ended() const;
  // Waits `period` unless the event loop ends first (woken when it ends). True when it has ended:
  // the background loop that waited stops.
  bool wait_unless_loop_ended(std::chrono::steady_clock::duration period) const;
  // Runs `f` on the main thread and waits for its result. An exception thrown by `f` is thrown
  // again here.
  template <class F>
  auto run_on_main(F&& f) const -> ShellResult<std::invoke_result_t<F&>>;

  Shell& shell() const { return *m_shell; }
  friend bool operator==(const AppHandle& a, const AppHandle& b) { return a.m_shell == b.m_shell; }

 private:
  static std::string state_missing_text(const std::type_info& type);
  std::shared_ptr<Shell> m_shell;
};

template <class F>
auto AppHandle::run_on_main(F&& f) const -> ShellResult<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  std::exception_ptr thrown;
  if constexpr (std::is_void_v<R>) {
    auto status = m_shell->run_on_main_and_wait([&] {
      try {
        f();
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    if (thrown) std::rethrow_exception(thrown);
    return status;
  } else {
    std::optional<R> result;
    auto status = m_shell->run_on_main_and_wait([&] {
      try {
        result.emplace(f());
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    if (thrown) std::rethrow_exception(thrown);
    if (!status) return std::unexpected(status.error());
    return std::move(*result);
  }
}

}  // namespace velnar::platform
