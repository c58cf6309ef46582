#pragma once
// The GTK shell's own state: the windows and their pages, the calls waiting for a reply, the tray
// icons, the open dialogs, and the Impl that holds them with its main-thread helpers. Private to
// shell/gtk: only the files that implement GtkShell include it.

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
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
#include <utility>
#include <vector>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/page_bridge.hpp"

namespace velnar::platform::gtk {

namespace fs = std::filesystem;

// How many events a page that is not ready yet is kept: a reload while a job prints its lines
// must not gather them without end.
inline constexpr std::size_t kHeldEvents = 64;

inline std::string take_gstring(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

inline std::string error_text(GError* error, std::string_view fallback) {
  std::string out =
      error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return out;
}

// ---------------------------------------------------------------------------------------------
// State

struct WindowEntry {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  const WindowConfig* config = nullptr;
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  bool shown_once = false;
  bool load_finished = false;
  // The first show waits until the page has settled (kFirstShowDeadline).
  bool show_waiting = false;
  bool page_ready = false;  // the page said its first screen shows its state
  bool page_settled = false;
  int open_calls = 0;
  guint settle_source = 0;
  guint deadline_source = 0;
  std::optional<std::pair<int, int>> hidden_at;  // position when last hidden
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  // Events the page listens to; cleared when a page loads.
  ListenCounts listened;
  // Events sent while the page had not yet said it is ready, each an event's name and its JSON
  // text: the page subscribes only once its script runs, and what the program sends at start (a
  // screen asked for on the command line, a tray action's result) would otherwise be lost. The
  // page hears them once it is ready; the oldest go beyond kHeldEvents.
  std::deque<std::pair<std::string, std::string>> held;
  // The last press of a mouse button on the page, for a drag the page starts.
  guint press_button = 0;
  double press_x = 0;
  double press_y = 0;
  guint32 press_time = 0;
};

// A call from a page waiting for its reply.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  WindowEntry* entry = nullptr;  // the asking page's window
};

struct MenuWidget {
  MenuItem item;
  GtkWidget* widget = nullptr;
  GtkWidget* owner = nullptr;  // the submenu item that holds it; null at the top
};

struct TrayEntry {
  GtkShell::Impl* impl = nullptr;
  std::string id;
  std::optional<TrayIcon> icon;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // The menus the icon has shown, in the order first seen; the toolkit shows them as one.
  std::vector<Menu> menus;
  std::vector<MenuWidget> widgets;
  fs::path picture;
  // Set while the model's state is copied into the widgets: GTK carries out a check item's new
  // mark as an activation, which is no choice of the user's.
  bool syncing = false;
};

struct OpenDialog {
  GtkFileChooserNative* dialog = nullptr;
  std::shared_ptr<Completion<std::optional<fs::path>>> done;
};

struct GtkShell::Impl {
  explicit Impl(GtkShell& owner, const AppContext& ctx)
      : self(owner),
        context(ctx),
        main_thread(std::this_thread::get_id()),
        queue(std::make_shared<MainQueue>()),
        policy(page_security_policy(ctx)) {}

  GtkShell& self;
  const AppContext& context;
  const std::thread::id main_thread;
  std::shared_ptr<MainQueue> queue;
  std::string policy;
  // The single instance and its folder; an update hands it over from a worker thread.
  std::mutex instance_mutex;
  std::unique_ptr<SingleInstance> instance;
  std::filesystem::path instance_folder;
  ShellStatus listen_for_launches();

  std::atomic<GMainLoop*> loop{nullptr};
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};

  WebKitWebContext* web_context = nullptr;

  // Main thread only.
  std::vector<std::unique_ptr<WindowEntry>> windows;
  std::map<std::uint64_t, PendingReply> replies;
  std::uint64_t next_call = 1;
  std::vector<std::unique_ptr<TrayEntry>> trays;
  std::vector<std::shared_ptr<OpenDialog>> dialogs;

  mutable std::mutex labels_mutex;
  std::vector<std::string> labels;  // live windows, readable from any thread

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  // Runs `job` on the main thread: at once when already there, else handed over and waited for.
  ShellStatus on_main_wait(const std::function<void()>& job) {
    if (on_main()) {
      job();
      return {};
    }
    auto done = std::make_shared<Completion<bool>>();
    const bool queued = queue->post({[job, done] {
                                       job();
                                       done->set(true);
                                     },
                                     [done] { done->set(false); }});
    if (!queued || !done->wait()) return shell_error("the event loop has ended");
    return {};
  }

  // Hands `job` to the main thread without waiting; runs at once on the main thread.
  void on_main_later(std::function<void()> job) {
    if (on_main()) {
      job();
      return;
    }
    (void)queue->post({std::move(job), {}});
  }

  WindowEntry* find_window(std::string_view label) {
    for (auto& entry : windows) {
      if (entry->window != nullptr && entry->label == label) return entry.get();
    }
    return nullptr;
  }

  TrayEntry* find_tray(std::string_view id) {
    for (auto& entry : trays) {
      if (entry->id == id) return entry.get();
    }
    return nullptr;
  }

  ShellStatus with_window(const std::string& label, const std::function<void(WindowEntry&)>& f) {
    bool found = false;
    auto ran = on_main_wait([&] {
      if (WindowEntry* entry = find_window(label)) {
        found = true;
        f(*entry);
      }
    });
    if (!ran) return ran;
    if (!found) return shell_error(fmt::format("no window {}", label));
    return {};
  }

  // Windows and the web view.
  void create_web_context();
  void create_window(const WindowConfig& config);
  GtkWidget* new_window(const WindowConfig& config);
  void set_default_icon(GtkWindow* window);
  WebKitWebView* new_web_view(const WindowConfig& config);
  WebKitUserContentManager* new_page_channel();
  void connect_signals(WindowEntry& entry);
  void window_destroyed(WindowEntry& entry);
  void request_close(WindowEntry& entry);
  void show(WindowEntry& entry);
  void reveal(WindowEntry& entry);
  void watch_settling(WindowEntry& entry);
  void page_settled(WindowEntry& entry);
  void hide(WindowEntry& entry);
  void notify_resized(WindowEntry& entry);
  void dispatch_event(const std::optional<std::string>& label, const std::string& event,
                      const std::string& payload);
  void deliver_event(WindowEntry& entry, const std::string& event, const std::string& payload);
  void page_became_ready(WindowEntry& entry);
  void serve(WebKitURISchemeRequest* request);
  bool decide_policy(WindowEntry& entry, WebKitPolicyDecision* decision,
                     WebKitPolicyDecisionType type);
  void page_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
  ShellResult<std::string> page_operation(WindowEntry& entry, bool own_origin,
                                          const PageMessage& message);
  void finish_call(std::uint64_t id, const InvokeReply& reply);
  ShellStatus open_uri(const std::string& uri);

  // Dialogs.
  std::optional<fs::path> pick(bool folder, const std::vector<FileFilter>& filters);
  std::shared_ptr<OpenDialog> new_dialog(bool folder, const std::vector<FileFilter>& filters);

  // Tray.
  ShellStatus add_tray(const TrayIcon& icon);
  void remove_tray(const std::string& id);
  void ask_tray_menus(const std::string& id);
  void sync_tray(TrayEntry& entry);
  void set_picture(TrayEntry& entry, const Image& image);
  void rebuild_tray_menu(TrayEntry& entry);
  void fill_menu(TrayEntry& entry, GtkMenuShell* shell, const std::vector<MenuItem>& items,
                 GtkWidget* owner);
  void forget_widgets(TrayEntry& entry, GtkWidget* owner);
  void update_item(TrayEntry& entry, const MenuItem& item);

  // The end of the loop: nothing waits for ever on what can no longer happen.
  void shut_down();
};

}  // namespace velnar::platform::gtk
