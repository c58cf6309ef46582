#pragma once
// The desktop shell as the core sees it: managed state, windows by label, events to the pages, the
// tray model, the opener, dialogs, start at login, exit, and work handed to the main thread.
//
// Core code holds an AppHandle (a cheap, copyable, thread-safe reference to the running shell) and
// never a backend. The GTK backend and the tests' fake derive from Shell and implement its
// protected facility functions; the tray model and the managed-state registry live here, shared by
// every backend, so the menus the program builds can be inspected the same way everywhere.
//
// Threads: the main thread runs the event loop, the windows and the tray. Window, opener, dialog
// and autostart calls may come from any thread; a backend carries them out on the main thread
// itself.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velnar::platform {

// A failure of a shell facility; `message` is the facility's own text.
struct ShellError {
  std::string message;
};
template <class T>
using ShellResult = std::expected<T, ShellError>;
using ShellStatus = ShellResult<void>;

inline std::unexpected<ShellError> shell_error(std::string message) {
  return std::unexpected<ShellError>(ShellError{std::move(message)});
}

// The launch argument that start at login passes, so a start at logon stays in the tray.
inline constexpr std::string_view kHiddenArg = "--hidden";

class Shell;
class AppHandle;
struct JsonDocument;

// Thrown by AppHandle::state<T>() when no T was registered. That is a fault of start-up, never of
// input: left uncaught it ends the process with its message; the command dispatcher turns it into
// an `Internal` reply.
class StateNotManaged : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The readable name of a type, for messages ("velnar::AppState").
std::string type_name(const std::type_info& type);

// ---------------------------------------------------------------------------------------------
// Windows

enum class WindowEventKind { CloseRequested, Focused, Blurred, Moved, Resized, Destroyed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : m_kind(kind) {}
  WindowEventKind kind() const { return m_kind; }
  // For CloseRequested: keep the window open.
  void prevent_close() { m_close_prevented = true; }
  bool close_prevented() const { return m_close_prevented; }

 private:
  WindowEventKind m_kind;
  bool m_close_prevented = false;
};

// A window found by its label. The handle stays valid after the window is gone; its calls then
// fail.
class Window {
 public:
  Window(std::shared_ptr<Shell> shell, std::string label)
      : m_shell(std::move(shell)), m_label(std::move(label)) {}
  const std::string& label() const { return m_label; }
  ShellStatus show() const;
  ShellStatus hide() const;
  ShellStatus unminimize() const;
  ShellStatus set_focus() const;
  // Best effort: a failure is dropped.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

 private:
  std::shared_ptr<Shell> m_shell;
  std::string m_label;
};

// ---------------------------------------------------------------------------------------------
// Tray model: menus of normal items, check items, separators and submenus, and tray icons. Handles
// are shared references: a menu and whoever kept an item see the same item, so a change made
// through a kept handle shows in the open menu. Every change is passed on to the backend, which
// carries it out on the main thread.

namespace detail {
struct MenuNode;
struct TrayIconNode;
}  // namespace detail

enum class MenuItemKind { Normal, Check, Separator, Submenu };

class MenuItem {
 public:
  MenuItemKind kind() const;
  // Fixed at creation; empty for separators and submenus.
  const std::string& id() const;
  // The item's text, or a submenu's title.
  std::string text() const;
  bool enabled() const;
  // False for everything but a checked check item.
  bool checked() const;

  ShellStatus set_text(std::string text) const;
  ShellStatus set_enabled(bool enabled) const;
  // Check items only.
  ShellStatus set_checked(bool checked) const;

  // Submenus only: the entries, and their replacement as a whole.
  std::vector<MenuItem> entries() const;
  ShellStatus set_entries(std::vector<MenuItem> entries) const;
  // Depth-first search for the item with this id among the entries (submenus only).
  std::optional<MenuItem> find(std::string_view id) const;

  friend bool operator==(const MenuItem& a, const MenuItem& b) { return a.m_node == b.m_node; }

 private:
  friend class AppHandle;
  friend class Menu;
  friend class Shell;
  explicit MenuItem(std::shared_ptr<detail::MenuNode> node) : m_node(std::move(node)) {}
  ShellStatus changed() const;
  std::shared_ptr<detail::MenuNode> m_node;
};

class Menu {
 public:
  Menu() = default;  // an empty menu
  std::vector<MenuItem> entries() const;
  std::optional<MenuItem> find(std::string_view id) const;
  friend bool operator==(const Menu& a, const Menu& b) { return a.m_node == b.m_node; }

 private:
  friend class AppHandle;
  friend class TrayIcon;
  explicit Menu(std::shared_ptr<detail::MenuNode> node) : m_node(std::move(node)) {}
  std::shared_ptr<detail::MenuNode> m_node;
};

// A picture for the tray: PNG data whose header was checked (signature, size, 8-bit RGBA). The
// backend decodes the pixels.
struct Image {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static ShellResult<Image> from_png(std::span<const std::uint8_t> png);
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Down;
};

class TrayIcon;
using MenuEventHandler = std::function<void(const AppHandle& app, const std::string& item_id)>;
using TrayIconEventHandler = std::function<void(const TrayIcon& icon, const TrayIconEvent& event)>;

// The handlers receive what they need (the handle, the icon); one that captured an AppHandle would
// keep the shell alive through the icon it belongs to.
struct TrayIconSpec {
  std::string id;
  Image icon;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
};

class TrayIcon {
 public:
  const std::string& id() const;
  std::string tooltip() const;
  ShellStatus set_tooltip(std::string tooltip) const;
  Image icon() const;
  ShellStatus set_icon(Image icon) const;
  Menu menu() const;
  ShellStatus set_menu(Menu menu) const;
  bool menu_on_left_click() const;

  friend bool operator==(const TrayIcon& a, const TrayIcon& b) { return a.m_node == b.m_node; }

 private:
  friend class Shell;
  explicit TrayIcon(std::shared_ptr<detail::TrayIconNode> node) : m_node(std::move(node)) {}
  ShellStatus changed() const;
  std::shared_ptr<detail::TrayIconNode> m_node;
};

// ---------------------------------------------------------------------------------------------
// Dialogs

struct FileFilter {
  std::string name;                     // "SQL"
  std::vector<std::string> extensions;  // {"sql"}, without dots
};

// ---------------------------------------------------------------------------------------------
// Commands from the pages. The shell builds one InvokeMessage per call and hands it to the
// program's invoke handler, which takes it over (moves it out) when it knows the command.

// The arguments of a call: a JSON value (the interface always sends an object of named
// arguments) or raw bytes.
class InvokeBody {
 public:
  InvokeBody();  // JSON null
  static InvokeBody json(const nlohmann::json& value);
  // Fails with the strict parser's text when `text` is not JSON or nests too deep (json.hpp).
  static ShellResult<InvokeBody> parse(std::string_view text);
  // A parsed value, sharing it, with the repeated keys its parser noted.
  static InvokeBody parsed(const JsonDocument& document);
  static InvokeBody raw(std::vector<std::uint8_t> bytes);

  bool is_raw() const { return m_raw.has_value(); }
  // The JSON value; null for a raw body.
  const nlohmann::json& value() const;
  std::span<const std::uint8_t> bytes() const;
  // A parsed JSON value keeps only the last of two equal keys, so the parser notes them: the first
  // repeated field name found inside the value under a top-level key. Repeated top-level keys are
  // not noted (the last one is the argument).
  std::optional<std::string> repeated_field(std::string_view key) const;

 private:
  std::shared_ptr<const nlohmann::json> m_json;
  std::optional<std::vector<std::uint8_t>> m_raw;
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> m_repeated;
};

// One reply, as JSON text: the result on success, the error value on failure.
struct InvokeReply {
  bool ok = false;
  std::string json;
};

// The reply channel of one call. Copies share one channel, which passes on exactly one reply: the
// first; later ones are refused. A channel dropped without a reply answers for its caller, so the
// page never waits for ever.
class InvokeResolver {
 public:
  using Sink = std::function<void(InvokeReply)>;
  InvokeResolver(std::string command, Sink sink);

  // Reply with a JSON text. False when a reply was already sent.
  bool resolve(std::string json_text) const;
  bool reject(std::string json_text) const;
  // Reject with a message, sent as a JSON string.
  bool reject_message(std::string_view message) const;
  bool replied() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

struct InvokeMessage;
using InvokeHandler = std::function<bool(InvokeMessage& message)>;
using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;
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

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  virtual bool on_main_thread() const = 0;
  // Runs `job` on the main thread and waits for it (at once when already there). Fails when the
  // event loop has ended.
  virtual ShellStatus run_on_main_and_wait(std::function<void()> job) = 0;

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
};

// ---------------------------------------------------------------------------------------------
// The application handle: what the core holds. Copies are cheap and may be used from any thread.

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

  void exit(int code) const;

  bool on_main_thread() const;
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

struct InvokeMessage {
  std::string command;
  InvokeBody body;
  AppHandle app;
  std::string window;  // label of the window whose page sent the call
  InvokeResolver resolver;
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
