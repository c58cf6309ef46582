#pragma once
// The desktop shell on GTK 3, WebKitGTK 4.1 and AppIndicator: the real backend of platform::Shell.
//
// A program builds it from the application context after it has claimed the single instance
// (single_instance.hpp), registers its handlers and state, and hands the main thread to run():
//
//   auto folder = gtk::runtime_folder(context.identifier);
//   auto claim = gtk::claim_single_instance(*folder, gtk::current_launch(argc, argv));
//   if (claim->forwarded()) return 0;   // the running instance has the launch
//   auto shell = gtk::GtkShell::create(context, std::move(claim->instance));
//   (*shell)->set_invoke_handler(invoke_handler);
//   (*shell)->set_window_event_handler(...);  (*shell)->set_second_instance_handler(...);
//   auto code = (*shell)->run([](const AppHandle& app) { /* setup */ return ShellStatus{}; });
//
// The thread that calls create() is the main thread: it owns the windows, web views and the tray;
// the shell hands calls from other threads to it.
//
// Each window of the context is a frameless, client-side decorated GTK window holding a web view
// that shows the embedded files on velnar://localhost/ with the page's security policy. The page
// reaches the core through the bridge of page_bridge.hpp: commands go to the invoke handler,
// shell operations are checked against the context's capability.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/shell.hpp"
#include "shell/gtk/single_instance.hpp"
#include "ui/native/app_context.hpp"

namespace velnar::platform::gtk {

// A window's first show waits until its page has settled (loaded, its first screen showing its
// state as the page says, and no call of its own left open for a moment), so it appears with its
// finished picture; at the latest this long after the show was asked for.
inline constexpr std::chrono::milliseconds kFirstShowDeadline{2500};

class GtkShell final : public Shell {
 public:
  // Starts GTK on the calling thread; fails without a display. `context` must outlive the shell.
  // `instance`, when given, is the claimed single instance: its later launches reach the second-
  // instance handler on the main thread.
  static ShellResult<std::shared_ptr<GtkShell>> create(const AppContext& context,
                                                       std::unique_ptr<SingleInstance> instance);
  ~GtkShell() override;

  // The toolkit's side (gtk_shell_impl.hpp, shared by the shell/gtk files that implement it).
  struct Impl;

  AppHandle app();

  // Runs the event loop on the main thread until exit() is asked, and returns its code. When the
  // loop is ready the windows the context creates at start exist (hidden unless the context says
  // visible), then `setup` runs once on the main thread; its failure ends the loop and is
  // returned.
  using SetupHook = std::function<ShellStatus(const AppHandle& app)>;
  ShellResult<int> run(const SetupHook& setup);

#ifdef VELNAR_TEST_BUILD
  // Inspection for the desktop tests, callable from any thread but the main one.
  struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top down
    std::vector<std::uint8_t> png;
  };
  // Runs `body` as an async function in the window's page (awaiting a promise it returns) and
  // gives the result as JSON text, or the page's exception as the error.
  ShellResult<std::string> call_in_page(const std::string& label, const std::string& body);
  ShellResult<bool> window_visible(const std::string& label);
  // Whether the window's page has finished loading.
  ShellResult<bool> page_loaded(const std::string& label);
  // Whether the window's page has said its first screen shows its state.
  ShellResult<bool> page_ready(const std::string& label);
  struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  ShellResult<Geometry> window_geometry(const std::string& label);
  // Asks the window system for a new size, as a user dragging a border would.
  ShellStatus resize_window(const std::string& label, int width, int height);
  // The window's pixels as the display shows them.
  ShellResult<Capture> capture_window(const std::string& label);
  // The icon's menu as the toolkit holds it, one line per entry, submenus indented by two blanks:
  // "label", "label [disabled]", "[x] label" / "[ ] label" for check items, "---" for separators.
  ShellResult<std::string> tray_menu_text(const std::string& icon_id);
  // Activates the toolkit's item for `item_id` as a user's choice would.
  ShellStatus activate_tray_item(const std::string& icon_id, const std::string& item_id);
  // Answers the file or folder dialog that is open: accept `choice`, or cancel.
  ShellStatus answer_dialog(const std::optional<std::filesystem::path>& choice);
#endif

 protected:
  std::vector<std::string> window_labels() const override;
  ShellStatus show_window(const std::string& label) override;
  ShellStatus hide_window(const std::string& label) override;
  ShellStatus unminimize_window(const std::string& label) override;
  ShellStatus focus_window(const std::string& label) override;
  ShellStatus emit_event(const std::optional<std::string>& label, std::string_view event,
                         const nlohmann::ordered_json& payload) override;
  ShellStatus open_path(const std::filesystem::path& path) override;
  ShellStatus open_url(const std::string& url) override;
  std::optional<std::filesystem::path> pick_folder() override;
  std::optional<std::filesystem::path> pick_file(const std::vector<FileFilter>& filters) override;
  ShellResult<bool> autostart_enabled() override;
  ShellStatus set_autostart(bool enabled) override;
  // A status-notifier host owns org.kde.StatusNotifierWatcher on the session bus: AppIndicator's
  // icons show only through it.
  bool tray_host_present() const override;
  void exit(int code) override;
  ShellStatus hand_over_instance() override;
  ShellStatus claim_instance_again() override;
  bool wait_instance_held_by(int pid, std::chrono::milliseconds limit) override;
  bool on_main_thread() const override;
  ShellStatus run_on_main_and_wait(std::function<void()> job) override;
  bool event_loop_ended() const override;
  ShellStatus tray_icon_added(const TrayIcon& icon) override;
  void tray_icon_removed(const TrayIcon& icon) override;
  ShellStatus tray_icon_changed(const TrayIcon& icon) override;
  ShellStatus menu_item_changed(const MenuItem& item) override;

 private:
  explicit GtkShell(const AppContext& context);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velnar::platform::gtk
