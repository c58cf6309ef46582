#pragma once
// The desktop shell as the core sees it: managed state, windows by label, events to the pages, the
// tray model, the opener, dialogs, start at login, exit, and work handed to the main thread.
//
// Core code holds an AppHandle (platform/app_handle.hpp) and never a backend. The GTK backend and
// the tests' fake derive from Shell and implement its protected facility functions; the tray model
// and the managed-state registry live here, shared by every backend.
//
// Threads: the main thread runs the event loop, the windows and the tray. Window, opener, dialog
// and autostart calls may come from any thread; a backend carries them out on the main thread
// itself.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/shell_result.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace velnar::platform {

// The launch argument that start at login passes, so a start at logon stays in the tray.
inline constexpr std::string_view kHiddenArg = "--hidden";

class AppHandle;

// ---------------------------------------------------------------------------------------------
// Dialogs

struct FileFilter {
  std::string name;                     // "SQL"
  std::vector<std::string> extensions;  // {"sql"}, without dots
};

// ---------------------------------------------------------------------------------------------
// Program callbacks. A call from a page arrives as an InvokeMessage (platform/invoke.hpp).

struct InvokeMessage;
using InvokeHandler = std::function<bool(InvokeMessage& message)>;
using SecondInstanceHandler =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// ---------------------------------------------------------------------------------------------
// The shell. Backends implement the protected facilities; core code uses AppHandle.

class Shell : public std::enable_shared_from_this<Shell> {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell();

  // Program callbacks, set while the application is assembled.
  void set_invoke_handler(InvokeHandler handler);
  void set_window_event_handler(WindowEventHandler handler);
  void set_second_instance_handler(SecondInstanceHandler handler);
  // The arguments start at login launches the program with.
  void set_autostart_args(std::vector<std::string> args);
  std::vector<std::string> autostart_args() const;

  // Entry points for the backend's event sources.
  //
  // A call from a page: handed to the invoke handler; an unknown command is rejected with
  // "Command {name} not found". Returns whether the handler took the message.
  bool deliver_invoke(InvokeMessage message);
  // A window event; returns false when the handler prevented a requested close.
  bool deliver_window_event(const std::string& label, WindowEventKind kind);
  void deliver_tray_icon_event(const std::string& icon_id, const TrayIconEvent& event);
  void deliver_menu_event(const std::string& icon_id, const std::string& item_id);
  void deliver_second_instance(std::vector<std::string> args, std::string cwd);

  // The registered tray icons, in registration order.
  std::vector<TrayIcon> tray_icons() const;

 protected:
  friend class AppHandle;
  friend class Window;
  friend class MenuItem;
  friend class TrayIcon;

  // Windows by label; a missing window is an error.
  virtual std::vector<std::string> window_labels() const = 0;
  virtual ShellStatus show_window(const std::string& label) = 0;
  virtual ShellStatus hide_window(const std::string& label) = 0;
  virtual ShellStatus unminimize_window(const std::string& label) = 0;
  virtual ShellStatus focus_window(const std::string& label) = 0;

  // An event to every page (no label) or to the windows with the label.
  virtual ShellStatus emit_event(const std::optional<std::string>& label, std::string_view event,
                                 const nlohmann::ordered_json& payload) = 0;

  // The system's default handler for a path or an address.
  virtual ShellStatus open_path(const std::filesystem::path& path) = 0;
  virtual ShellStatus open_url(const std::string& url) = 0;

  // Blocking native dialogs; none when cancelled.
  virtual std::optional<std::filesystem::path> pick_folder() = 0;
  virtual std::optional<std::filesystem::path> pick_file(
      const std::vector<FileFilter>& filters) = 0;

  virtual ShellResult<bool> autostart_enabled() = 0;
  virtual ShellStatus set_autostart(bool enabled) = 0;

  // Whether something shows tray icons now (a notification area, a status-notifier host). Without
  // one the program's tray icon cannot be seen or used.
  virtual bool tray_host_present() const = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  // The single instance, for an update that hands the program over to its new version: give it
  // up (stop listening, remove the socket, release the lock), claim it again, and wait until the
  // process `pid` holds it. A shell without a single instance fails them.
  virtual ShellStatus hand_over_instance();
  virtual ShellStatus claim_instance_again();
  virtual bool wait_instance_held_by(int pid, std::chrono::milliseconds limit);

  virtual bool on_main_thread() const = 0;
  // Runs `job` on the main thread and waits for it (at once when already there). Fails when the
  // event loop has ended.
  virtual ShellStatus run_on_main_and_wait(std::function<void()> job) = 0;
  // Whether the event loop has ended for good (false before it started).
  virtual bool event_loop_ended() const = 0;
  // Waits `period` unless the event loop ends first; true when it has ended. Sleeps without
  // waking until then, so idle background loops cost nothing.
  bool wait_unless_loop_ended(std::chrono::steady_clock::duration period);
  // A backend calls this once its event loop has ended for good (after event_loop_ended() turned
  // true): the waits above end at once.
  void wake_loop_end_waiters();

  // The tray model changed; the backend updates what it shows. Called on the thread that made the
  // change, after the change.
  virtual ShellStatus tray_icon_added(const TrayIcon& icon) = 0;
  virtual void tray_icon_removed(const TrayIcon& icon) = 0;
  virtual ShellStatus tray_icon_changed(const TrayIcon& icon) = 0;
  virtual ShellStatus menu_item_changed(const MenuItem& item) = 0;

 private:
  void* find_state(std::type_index type) const;
  bool add_state(std::type_index type, std::shared_ptr<void> value);
  MenuItem new_item(MenuItemKind kind, std::string id, std::string text, bool enabled, bool checked,
                    std::vector<MenuItem> entries);
  ShellResult<TrayIcon> add_tray_icon(TrayIconSpec spec);
  std::optional<TrayIcon> tray_icon_by_id(std::string_view id) const;
  std::optional<TrayIcon> remove_tray_icon(std::string_view id);

  mutable std::shared_mutex m_states_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;

  mutable std::mutex m_mutex;  // handlers, autostart arguments, tray icons
  InvokeHandler m_invoke_handler;
  WindowEventHandler m_window_event_handler;
  SecondInstanceHandler m_second_instance_handler;
  std::vector<std::string> m_autostart_args;
  std::vector<TrayIcon> m_tray_icons;

  std::mutex m_loop_end_mutex;
  std::condition_variable m_loop_end;
};

}  // namespace velnar::platform
