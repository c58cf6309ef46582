#include "shell/gtk/gtk_shell.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/text_file.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/json.hpp"
#include "shell/gtk/autostart.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/session_bus.hpp"

namespace velnar::platform::gtk {

namespace fs = std::filesystem;

namespace {

std::string take_gstring(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

std::string error_text(GError* error, std::string_view fallback) {
  std::string out =
      error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return out;
}

// A page has settled when it has loaded, has said that its first screen shows its state, and has
// had no call open for this long (the answers' follow-up calls come within it). The page's own word
// is needed: on a busy machine its script may not have made its first call yet when it loads, nor
// its next one this long after an answer.
constexpr guint kSettleQuietMs = 150;

// FNV-1a: names the tray's picture files after their content.
std::uint64_t content_hash(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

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

// ---------------------------------------------------------------------------------------------
// Web view: files, navigation, bridge

void GtkShell::Impl::create_web_context() {
  const fs::path data = fs::path(g_get_user_data_dir()) / context.identifier / "webview";
  const fs::path cache = fs::path(g_get_user_cache_dir()) / context.identifier / "webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One local page: no memory or disk cache is worth keeping.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web process runs confined; a test environment may switch that off with WebKit's own
  // variable.
  webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  webkit_web_context_register_uri_scheme(
      web_context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->serve(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
}

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
  auto respond = [&](guint status, std::string_view type, std::string body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    // Text is UTF-8 throughout. The media type goes into the headers as well: once headers are
    // given, WebKit takes the type from them.
    const std::string media = type.starts_with("text/") || type == "image/svg+xml"
                                  ? fmt::format("{}; charset=utf-8", type)
                                  : std::string(type);
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", media.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  };

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_origin(uri)) return respond(403, "text/plain", "forbidden");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) != "GET") {
    return respond(405, "text/plain", "method not allowed");
  }
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedFile* file = find_embedded_file(context.files, path);
  if (file == nullptr) return respond(404, "text/plain", "not found");
  auto decoded = decode_embedded_file(*file);
  if (!decoded) return respond(500, "text/plain", decoded.error().message());
  respond(200, file->media_type, std::move(*decoded));
}

bool GtkShell::Impl::decide_policy(WindowEntry&, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;  // responses: the default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const std::string target = uri != nullptr ? uri : "";
  const NavigationVerdict verdict = navigation_verdict(target, link);
  // The application has its windows; a page never opens another one.
  if (verdict == NavigationVerdict::Allow &&
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return true;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::OpenExternally) {
    // Later, not inside the web view's callback: the opener may take a while. Nobody waits for
    // the answer here, so xdg-open, the step after GIO, is not waited for either.
    const auto open_later = [this, target] {
      if (!open_uri(target)) (void)open_with_xdg_open(target, std::chrono::milliseconds(0));
    };
    (void)queue->post({open_later, {}});
  }
  return true;
}

void GtkShell::Impl::page_message(WindowEntry& entry, JSCValue* value,
                                  WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  auto answer = [&](bool ok, const std::string& json_text) {
    JSCValue* text = jsc_value_new_string(js, reply_envelope(ok, json_text).c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  };
  auto refuse = [&](std::string_view message) {
    answer(false, dump_json(nlohmann::json(std::string(message))));
  };

  // The page that sent the message: only the application's own origin may call anything. (The
  // web view never navigates elsewhere, and other origins cannot be framed under the policy; this
  // holds even if one were.)
  const char* page_uri = webkit_web_view_get_uri(entry.view);
  const bool own_origin = page_uri != nullptr && is_app_origin(page_uri);
  if (!jsc_value_is_string(value)) return refuse("messages to the shell are JSON text");
  auto message = parse_page_message(take_gstring(jsc_value_to_string(value)));
  if (!message) return refuse(message.error().message);

  if (message->kind == PageMessage::Kind::Operation) {
    auto result = page_operation(entry, own_origin, *message);
    if (!result) return refuse(result.error().message);
    return answer(true, *result);
  }
  if (message->kind == PageMessage::Kind::Ready) {
    if (!own_origin) return refuse("only the application's own pages may say they are ready");
    entry.page_ready = true;
    watch_settling(entry);
    return answer(true, "null");
  }
  if (!own_origin) return refuse("commands are accepted only from the application's own pages");

  const std::uint64_t id = next_call++;
  replies[id] = PendingReply{webkit_script_message_reply_ref(reply),
                             static_cast<JSCContext*>(g_object_ref(js)), &entry};
  ++entry.open_calls;
  watch_settling(entry);
  std::weak_ptr<Shell> weak = self.weak_from_this();
  InvokeResolver resolver(message->command, [weak, id](InvokeReply done) {
    auto shell = weak.lock();
    if (!shell) return;
    Impl& impl = *static_cast<GtkShell&>(*shell).m_impl;
    impl.on_main_later([&impl, id, done = std::move(done)] { impl.finish_call(id, done); });
  });
  self.deliver_invoke(InvokeMessage{std::move(message->command), std::move(message->args),
                                    self.app(), entry.label, std::move(resolver)});
}

void GtkShell::Impl::finish_call(std::uint64_t id, const InvokeReply& done) {
  auto it = replies.find(id);
  if (it == replies.end()) return;
  PendingReply pending = it->second;
  replies.erase(it);
  JSCValue* text =
      jsc_value_new_string(pending.context, reply_envelope(done.ok, done.json).c_str());
  webkit_script_message_reply_return_value(pending.reply, text);
  g_object_unref(text);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
  if (pending.entry->window != nullptr) {
    --pending.entry->open_calls;
    watch_settling(*pending.entry);
  }
}

ShellResult<std::string> GtkShell::Impl::page_operation(WindowEntry& entry, bool own_origin,
                                                        const PageMessage& message) {
  auto operation = gtk::page_operation(context.capability, entry.label, own_origin, message);
  if (!operation) return std::unexpected(operation.error());
  GtkWindow* window = GTK_WINDOW(entry.window);
  switch (*operation) {
    case PageOperation::Minimize:
      gtk_window_iconify(window);
      return "null";
    case PageOperation::ToggleMaximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return "null";
    case PageOperation::IsMaximized:
      return gtk_window_is_maximized(window) ? "true" : "false";
    case PageOperation::Close:
      // After the reply: closing may destroy the page that asked.
      (void)queue->post({[this, label = entry.label] {
                           if (WindowEntry* found = find_window(label)) request_close(*found);
                         },
                         {}});
      return "null";
    case PageOperation::StartDragging:
      if (entry.press_button == 0) return shell_error("no mouse button is pressed");
      gtk_window_begin_move_drag(window, static_cast<gint>(entry.press_button),
                                 static_cast<gint>(entry.press_x), static_cast<gint>(entry.press_y),
                                 entry.press_time);
      return "null";
    case PageOperation::Listen:
      entry.listened.listen(message.event);
      return "null";
    case PageOperation::Unlisten:
      entry.listened.unlisten(message.event);
      return "null";
  }
  return shell_error("unknown page operation");
}

void GtkShell::Impl::dispatch_event(const std::optional<std::string>& label,
                                    const std::string& event, const std::string& payload) {
  if (!g_utf8_validate(event.c_str(), static_cast<gssize>(event.size()), nullptr) ||
      !g_utf8_validate(payload.c_str(), static_cast<gssize>(payload.size()), nullptr)) {
    return;
  }
  const std::string body(event_dispatch_body());
  for (auto& entry : windows) {
    if (entry->window == nullptr || (label && entry->label != *label)) continue;
    if (!entry->listened.listens(event)) continue;
    // The name and the payload travel as the call's arguments, never as script text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(
        entry->view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args),
        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

ShellStatus GtkShell::Impl::open_uri(const std::string& uri) {
  GError* error = nullptr;
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  const bool opened = g_app_info_launch_default_for_uri(
      uri.c_str(), launch != nullptr ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, &error);
  if (launch != nullptr) g_object_unref(launch);
  if (!opened) return shell_error(error_text(error, fmt::format("cannot open {}", uri)));
  return {};
}

// ---------------------------------------------------------------------------------------------
// Windows

namespace {

WindowEntry& entry_of(gpointer data) {
  return *static_cast<WindowEntry*>(data);
}

// The page's channel and the web view.

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  WindowEntry& entry = entry_of(data);
  if (entry.window != nullptr) entry.impl->page_message(entry, value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  WindowEntry& entry = entry_of(data);
  return entry.impl->decide_policy(entry, decision, type) ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WindowEntry& entry = entry_of(data);
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
    // A new document: its listeners start from nothing.
    entry.listened.clear();
    entry.load_finished = false;
    entry.page_ready = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    entry.load_finished = true;
  }
  entry.impl->watch_settling(entry);
}

// WebKit's stock menu without its browsing entries; none at all when nothing is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return trim_context_menu(menu) ? TRUE : FALSE;
}

// A page whose web process ended would stay blank: load it again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  webkit_web_view_reload(view);
}

// The last press of a mouse button on the page, for a drag the page starts.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  WindowEntry& entry = entry_of(data);
  entry.press_button = event->button;
  entry.press_x = event->x_root;
  entry.press_y = event->y_root;
  entry.press_time = event->time;
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  entry_of(data).press_button = 0;
  return FALSE;
}

// The window.

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEntry& entry = entry_of(data);
  // The program may keep the window (the main window hides instead).
  const bool close =
      entry.impl->self.deliver_window_event(entry.label, WindowEventKind::CloseRequested);
  return close ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  WindowEntry& entry = entry_of(data);
  entry.impl->window_destroyed(entry);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  WindowEntry& entry = entry_of(data);
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const bool resized = width != entry.width || height != entry.height;
  const bool moved = x != entry.x || y != entry.y;
  entry.width = width;
  entry.height = height;
  entry.x = x;
  entry.y = y;
  Shell& shell = entry.impl->self;
  if (moved) (void)shell.deliver_window_event(entry.label, WindowEventKind::Moved);
  if (resized) {
    (void)shell.deliver_window_event(entry.label, WindowEventKind::Resized);
    entry.impl->notify_resized(entry);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  WindowEntry& entry = entry_of(data);
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
    entry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    entry.impl->notify_resized(entry);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEntry& entry = entry_of(data);
  (void)entry.impl->self.deliver_window_event(entry.label, WindowEventKind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEntry& entry = entry_of(data);
  (void)entry.impl->self.deliver_window_event(entry.label, WindowEventKind::Blurred);
  return FALSE;
}

}  // namespace

void GtkShell::Impl::create_window(const WindowConfig& config) {
  auto owned = std::make_unique<WindowEntry>();
  WindowEntry* entry = owned.get();
  entry->impl = this;
  entry->label = config.label;
  entry->config = &config;
  entry->window = new_window(config);
  entry->view = new_web_view(config);
  gtk_container_add(GTK_CONTAINER(entry->window), GTK_WIDGET(entry->view));
  gtk_widget_show(GTK_WIDGET(entry->view));
  connect_signals(*entry);
  // Realizing sizes the hidden window's content, so its page lays out at the window's size while
  // it loads, and showing it later only has to paint.
  gtk_widget_realize(entry->window);

  webkit_web_view_load_uri(entry->view, app_url(config.url).c_str());
  windows.push_back(std::move(owned));
  {
    std::lock_guard lock(labels_mutex);
    labels.push_back(config.label);
  }
  if (config.visible) show(*entry);
}

GtkWidget* GtkShell::Impl::new_window(const WindowConfig& config) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(config.size.width),
                              static_cast<gint>(config.size.height));
  gtk_window_set_resizable(window, config.resizable);
  // The smallest size is asked of the content: with client-side decorations GTK adds the frame
  // itself, where geometry hints would count it into the size.
  if (config.max_size) {
    GdkGeometry hints{};
    hints.max_width = static_cast<gint>(config.max_size->width);
    hints.max_height = static_cast<gint>(config.max_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MAX_SIZE);
  }
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (!config.decorations) {
    // A title bar widget that is never shown: GTK draws the frame itself (client-side
    // decorations), so the window keeps its resize borders and shadow while the page draws the
    // title bar.
    gtk_window_set_titlebar(window, gtk_event_box_new());
  }
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  set_default_icon(window);
  return widget;
}

void GtkShell::Impl::set_default_icon(GtkWindow* window) {
  const auto& icon = context.default_window_icon;
  if (!icon || icon->width == 0) return;
  GBytes* pixels = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* picture =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  gtk_window_set_icon(window, picture);
  g_object_unref(picture);
  g_bytes_unref(pixels);
}

WebKitWebView* GtkShell::Impl::new_web_view(const WindowConfig& config) {
  WebKitUserContentManager* content = new_page_channel();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The pages draw in the web process, without GL: a control panel has nothing that composited
  // layers would draw better, and where GL is done in software (virtual machines, remote desktops)
  // each small change of a composited page costs tens of milliseconds of processor time.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef VELNAR_TEST_BUILD
  if (const char* console = g_getenv("VELNAR_WEB_CONSOLE"); console != nullptr && *console != 0) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
#endif
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  if (config.min_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<gint>(config.min_size->width),
                                static_cast<gint>(config.min_size->height));
  }
  return view;
}

// The page's channel to the shell, and the bridge script in the application's own pages only.
WebKitUserContentManager* GtkShell::Impl::new_page_channel() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandler).c_str(), nullptr);
  const std::string pattern = fmt::format("{}://{}/*", kScheme, kOriginHost);
  const gchar* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      std::string(page_bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

// The callbacks find their window through the entry given as their data.
void GtkShell::Impl::connect_signals(WindowEntry& entry) {
  const std::string message =
      fmt::format("script-message-with-reply-received::{}", kMessageHandler);
  g_signal_connect(webkit_web_view_get_user_content_manager(entry.view), message.c_str(),
                   G_CALLBACK(on_page_message), &entry);
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);
  g_signal_connect(entry.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   nullptr);
  g_signal_connect(entry.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(entry.view, "button-press-event", G_CALLBACK(on_button_press), &entry);
  g_signal_connect(entry.view, "button-release-event", G_CALLBACK(on_button_release), &entry);

  g_signal_connect(entry.window, "delete-event", G_CALLBACK(on_delete), &entry);
  g_signal_connect(entry.window, "destroy", G_CALLBACK(on_destroy), &entry);
  g_signal_connect(entry.window, "configure-event", G_CALLBACK(on_configure), &entry);
  g_signal_connect(entry.window, "window-state-event", G_CALLBACK(on_window_state), &entry);
  g_signal_connect(entry.window, "focus-in-event", G_CALLBACK(on_focus_in), &entry);
  g_signal_connect(entry.window, "focus-out-event", G_CALLBACK(on_focus_out), &entry);
}

void GtkShell::Impl::window_destroyed(WindowEntry& entry) {
  entry.window = nullptr;
  entry.view = nullptr;
  for (guint* source : {&entry.settle_source, &entry.deadline_source}) {
    if (*source != 0) g_source_remove(*source);
    *source = 0;
  }
  {
    std::lock_guard lock(labels_mutex);
    std::erase(labels, entry.label);
  }
  (void)self.deliver_window_event(entry.label, WindowEventKind::Destroyed);
}

void GtkShell::Impl::request_close(WindowEntry& entry) {
  if (self.deliver_window_event(entry.label, WindowEventKind::CloseRequested)) {
    gtk_widget_destroy(entry.window);
  }
}

void GtkShell::Impl::show(WindowEntry& entry) {
  GtkWindow* window = GTK_WINDOW(entry.window);
  // The first show places the window by its configuration (centred); later ones bring it back
  // where it was hidden.
  if (entry.shown_once && entry.hidden_at) {
    gtk_window_move(window, entry.hidden_at->first, entry.hidden_at->second);
  }
  if (!entry.shown_once && !entry.page_settled) {
    entry.show_waiting = true;
    if (entry.deadline_source == 0) {
      entry.deadline_source = g_timeout_add(
          static_cast<guint>(kFirstShowDeadline.count()),
          [](gpointer data) -> gboolean {
            WindowEntry& waiting = entry_of(data);
            waiting.deadline_source = 0;
            if (waiting.window != nullptr && waiting.show_waiting) waiting.impl->reveal(waiting);
            return G_SOURCE_REMOVE;
          },
          &entry);
    }
    return;
  }
  reveal(entry);
}

void GtkShell::Impl::reveal(WindowEntry& entry) {
  entry.show_waiting = false;
  entry.shown_once = true;
  gtk_widget_show(entry.window);
}

// Called whenever the page's load or its calls change.
void GtkShell::Impl::watch_settling(WindowEntry& entry) {
  if (entry.page_settled) return;
  if (entry.settle_source != 0) {
    g_source_remove(entry.settle_source);
    entry.settle_source = 0;
  }
  if (!entry.load_finished || !entry.page_ready || entry.open_calls > 0) return;
  entry.settle_source = g_timeout_add(
      kSettleQuietMs,
      [](gpointer data) -> gboolean {
        WindowEntry& quiet = entry_of(data);
        quiet.settle_source = 0;
        if (quiet.window != nullptr) quiet.impl->page_settled(quiet);
        return G_SOURCE_REMOVE;
      },
      &entry);
}

void GtkShell::Impl::page_settled(WindowEntry& entry) {
  entry.page_settled = true;
  if (entry.deadline_source != 0) {
    g_source_remove(entry.deadline_source);
    entry.deadline_source = 0;
  }
  if (entry.show_waiting) reveal(entry);
}

void GtkShell::Impl::hide(WindowEntry& entry) {
  if (gtk_widget_get_visible(entry.window)) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(entry.window), &x, &y);
    entry.hidden_at = std::pair{x, y};
  }
  entry.show_waiting = false;
  gtk_widget_hide(entry.window);
}

void GtkShell::Impl::notify_resized(WindowEntry& entry) {
  nlohmann::json payload = {
      {"width", entry.width}, {"height", entry.height}, {"maximized", entry.maximized}};
  dispatch_event(entry.label, std::string(kResizedEvent), dump_json(payload));
}

// ---------------------------------------------------------------------------------------------
// Dialogs

std::shared_ptr<OpenDialog> GtkShell::Impl::new_dialog(bool folder,
                                                       const std::vector<FileFilter>& filters) {
  GtkWindow* parent = nullptr;
  for (auto& entry : windows) {
    if (entry->window != nullptr && gtk_widget_get_visible(entry->window)) {
      parent = GTK_WINDOW(entry->window);
      break;
    }
  }
  auto open = std::make_shared<OpenDialog>();
  open->dialog = gtk_file_chooser_native_new(
      nullptr, parent,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog), TRUE);
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& ext : filter.extensions) {
      // Patterns match case-sensitively; the lower- and upper-case forms cover what users have.
      std::string upper = ext;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      gtk_file_filter_add_pattern(gtk_filter, ("*." + ext).c_str());
      if (upper != ext) gtk_file_filter_add_pattern(gtk_filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(open->dialog), gtk_filter);
  }
  dialogs.push_back(open);
  return open;
}

namespace {

std::optional<fs::path> chosen(GtkFileChooserNative* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (name == nullptr) return std::nullopt;
  return fs::path(take_gstring(name));
}

}  // namespace

std::optional<fs::path> GtkShell::Impl::pick(bool folder, const std::vector<FileFilter>& filters) {
  using Done = Completion<std::optional<fs::path>>;
  if (on_main()) {
    auto open = new_dialog(folder, filters);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(open->dialog));
    auto result = chosen(open->dialog, response);
    std::erase(dialogs, open);
    g_object_unref(open->dialog);
    return result;
  }
  // From another thread the dialog runs on the main thread without a nested loop, and this thread
  // waits for the user's answer.
  auto done = std::make_shared<Done>();
  const bool queued = queue->post(
      {[this, folder, filters, done] {
         auto open = new_dialog(folder, filters);
         open->done = done;
         g_signal_connect(open->dialog, "response",
                          G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                            auto* impl = static_cast<Impl*>(data);
                            auto* native = GTK_FILE_CHOOSER_NATIVE(dialog);
                            for (auto& item : impl->dialogs) {
                              if (item->dialog != native) continue;
                              if (item->done) item->done->set(chosen(native, response));
                              std::erase(impl->dialogs, item);
                              break;
                            }
                            // Released once its signal has returned.
                            g_idle_add(
                                +[](gpointer d) -> gboolean {
                                  g_object_unref(d);
                                  return G_SOURCE_REMOVE;
                                },
                                dialog);
                          }),
                          this);
         gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog));
       },
       [done] { done->set(std::nullopt); }});
  if (!queued) return std::nullopt;
  return done->wait();
}

// ---------------------------------------------------------------------------------------------
// Tray

void GtkShell::Impl::set_picture(TrayEntry& entry, const Image& image) {
  if (image.png.empty()) return;
  // AppIndicator shows a picture from a file: it is kept in the private runtime folder under a
  // name made from its content, and named by its full path. Never through an icon theme path:
  // without a tray host AppIndicator falls back to a status icon, and its look for that path among
  // the icon theme's folders reads past the end of their list.
  auto folder = runtime_folder(context.identifier);
  if (!folder) return;
  const fs::path file = *folder / fmt::format("tray-{:016x}.png", content_hash(image.png));
  if (file == entry.picture) return;
  const std::string_view bytes(reinterpret_cast<const char*>(image.png.data()), image.png.size());
  if (!write_if_changed(file, bytes)) return;
  app_indicator_set_icon_full(entry.indicator, file.c_str(), context.product_name.c_str());
  if (!entry.picture.empty()) {
    std::error_code ec;
    fs::remove(entry.picture, ec);
  }
  entry.picture = file;
}

void GtkShell::Impl::forget_widgets(TrayEntry& entry, GtkWidget* owner) {
  std::vector<GtkWidget*> removed;
  std::erase_if(entry.widgets, [&](const MenuWidget& w) {
    if (w.owner != owner) return false;
    removed.push_back(w.widget);
    return true;
  });
  for (GtkWidget* widget : removed)
    forget_widgets(entry, widget);
}

void GtkShell::Impl::fill_menu(TrayEntry& entry, GtkMenuShell* shell,
                               const std::vector<MenuItem>& items, GtkWidget* owner) {
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    const std::string text = item.text();
    switch (item.kind()) {
      case MenuItemKind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItemKind::Check:
        widget = gtk_check_menu_item_new_with_label(text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked());
        break;
      case MenuItemKind::Normal:
        widget = gtk_menu_item_new_with_label(text.c_str());
        break;
      case MenuItemKind::Submenu: {
        widget = gtk_menu_item_new_with_label(text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        fill_menu(entry, GTK_MENU_SHELL(submenu), item.entries(), widget);
        break;
      }
    }
    gtk_widget_set_sensitive(widget, item.enabled());
    if (item.kind() == MenuItemKind::Normal || item.kind() == MenuItemKind::Check) {
      g_signal_connect(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) {
            auto* tray = static_cast<TrayEntry*>(data);
            if (tray->syncing) return;
            auto it =
                std::find_if(tray->widgets.begin(), tray->widgets.end(),
                             [&](const MenuWidget& w) { return w.widget == GTK_WIDGET(chosen); });
            if (it == tray->widgets.end()) return;
            const MenuItem item = it->item;
            const std::string icon_id = tray->id;
            Shell& shell = tray->impl->self;
            // The toolkit has flipped a check item's mark already; the model follows.
            if (item.kind() == MenuItemKind::Check) {
              (void)item.set_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(chosen)));
            }
            shell.deliver_menu_event(icon_id, item.id());
          }),
          &entry);
    }
    gtk_menu_shell_append(shell, widget);
    entry.widgets.push_back(MenuWidget{item, widget, owner});
  }
}

void GtkShell::Impl::rebuild_tray_menu(TrayEntry& entry) {
  entry.widgets.clear();
  gtk_container_foreach(
      GTK_CONTAINER(entry.menu), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); },
      nullptr);
  for (std::size_t i = 0; i < entry.menus.size(); ++i) {
    if (i > 0) gtk_menu_shell_append(GTK_MENU_SHELL(entry.menu), gtk_separator_menu_item_new());
    fill_menu(entry, GTK_MENU_SHELL(entry.menu), entry.menus[i].entries(), nullptr);
  }
  gtk_widget_show_all(entry.menu);
}

void GtkShell::Impl::update_item(TrayEntry& entry, const MenuItem& item) {
  auto it = std::find_if(entry.widgets.begin(), entry.widgets.end(),
                         [&](const MenuWidget& w) { return w.item == item; });
  if (it == entry.widgets.end()) return;
  GtkWidget* widget = it->widget;
  if (item.kind() == MenuItemKind::Separator) return;
  gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.text().c_str());
  gtk_widget_set_sensitive(widget, item.enabled());
  if (item.kind() == MenuItemKind::Check) {
    entry.syncing = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked());
    entry.syncing = false;
  } else if (item.kind() == MenuItemKind::Submenu) {
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
    forget_widgets(entry, widget);
    gtk_container_foreach(
        GTK_CONTAINER(submenu), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); },
        nullptr);
    fill_menu(entry, GTK_MENU_SHELL(submenu), item.entries(), widget);
    gtk_widget_show_all(submenu);
  }
}

void GtkShell::Impl::sync_tray(TrayEntry& entry) {
  const TrayIcon& icon = *entry.icon;
  // AppIndicator has no tooltip; its title is what hosts show instead.
  app_indicator_set_title(entry.indicator, icon.tooltip().c_str());
  set_picture(entry, icon.icon());
  const Menu menu = icon.menu();
  if (std::find(entry.menus.begin(), entry.menus.end(), menu) == entry.menus.end()) {
    entry.menus.push_back(menu);
    rebuild_tray_menu(entry);
  }
}

ShellStatus GtkShell::Impl::add_tray(const TrayIcon& icon) {
  if (find_tray(icon.id())) return shell_error(fmt::format("tray icon {} exists", icon.id()));
  auto owned = std::make_unique<TrayEntry>();
  TrayEntry& entry = *owned;
  entry.impl = this;
  entry.id = icon.id();
  entry.icon = icon;
  entry.indicator =
      app_indicator_new(entry.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  entry.menu = gtk_menu_new();
  g_object_ref_sink(entry.menu);
  entry.menus.push_back(icon.menu());
  rebuild_tray_menu(entry);
  app_indicator_set_menu(entry.indicator, GTK_MENU(entry.menu));
  sync_tray(entry);
  app_indicator_set_status(entry.indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays.push_back(std::move(owned));
  // AppIndicator reports no clicks: it shows one menu. Once the icon is registered, the icon's own
  // click handler is asked which menu a right and a left press open; every menu it gives is shown
  // in that one menu, in the order first seen.
  ask_tray_menus(icon.id());
  return {};
}

void GtkShell::Impl::ask_tray_menus(const std::string& id) {
  (void)queue->post(
      {[this, id] {
         if (find_tray(id) == nullptr) return;
         // The icon joins the registry just after the toolkit has it; when it was
         // added from another thread, wait for that.
         const auto registered = self.tray_icons();
         if (std::none_of(registered.begin(), registered.end(),
                          [&](const TrayIcon& icon) { return icon.id() == id; })) {
           return ask_tray_menus(id);
         }
         using Kind = TrayIconEvent::Kind;
         self.deliver_tray_icon_event(id, {Kind::Click, MouseButton::Right, ButtonState::Down});
         self.deliver_tray_icon_event(id, {Kind::Click, MouseButton::Left, ButtonState::Down});
       },
       {}});
}

void GtkShell::Impl::remove_tray(const std::string& id) {
  auto it = std::find_if(trays.begin(), trays.end(),
                         [&](const std::unique_ptr<TrayEntry>& t) { return t->id == id; });
  if (it == trays.end()) return;
  TrayEntry& entry = **it;
  app_indicator_set_status(entry.indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(entry.indicator);
  gtk_widget_destroy(entry.menu);
  g_object_unref(entry.menu);
  if (!entry.picture.empty()) {
    std::error_code ec;
    fs::remove(entry.picture, ec);
  }
  trays.erase(it);
}

// ---------------------------------------------------------------------------------------------
// End of the loop

void GtkShell::Impl::shut_down() {
  {
    std::lock_guard lock(instance_mutex);
    if (instance) instance->stop();
  }
  queue->close();
  for (auto& open : dialogs) {
    if (open->done) open->done->set(std::nullopt);
  }
  for (auto& [id, pending] : replies) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  replies.clear();
}

// ---------------------------------------------------------------------------------------------
// GtkShell

GtkShell::GtkShell(const AppContext& context) : m_impl(std::make_unique<Impl>(*this, context)) {}

GtkShell::~GtkShell() {
  Impl& impl = *m_impl;
  if (!impl.on_main()) {
    // The toolkit's objects belong to the main thread: they and what their signals point to are
    // left as they are (the process is ending).
    for (auto& entry : impl.windows)
      (void)entry.release();
    for (auto& entry : impl.trays)
      (void)entry.release();
    return;
  }
  for (auto& entry : impl.windows) {
    if (entry->window == nullptr) continue;
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    g_signal_handlers_disconnect_by_data(entry->view, entry.get());
    gtk_widget_destroy(entry->window);
  }
  while (!impl.trays.empty())
    impl.remove_tray(impl.trays.front()->id);
  if (impl.web_context != nullptr) g_object_unref(impl.web_context);
}

ShellResult<std::shared_ptr<GtkShell>> GtkShell::create(const AppContext& context,
                                                        std::unique_ptr<SingleInstance> instance) {
  g_set_prgname(context.package.program_name.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return shell_error("cannot open the display");
  std::shared_ptr<GtkShell> shell(new GtkShell(context));
  shell->m_impl->instance = std::move(instance);
  shell->m_impl->create_web_context();
  return shell;
}

AppHandle GtkShell::app() {
  return AppHandle(shared_from_this());
}

ShellResult<int> GtkShell::run(const SetupHook& setup) {
  Impl& impl = *m_impl;
  if (!impl.on_main()) return shell_error("the event loop runs on the thread that made the shell");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  impl.loop = loop;
  for (const WindowConfig& config : impl.context.windows) {
    if (config.create_at_start) impl.create_window(config);
  }
  ShellStatus listening;
  {
    std::lock_guard lock(impl.instance_mutex);
    listening = impl.listen_for_launches();
  }
  if (!listening) {
    impl.shut_down();
    wake_loop_end_waiters();
    g_main_loop_unref(loop);
    impl.loop = nullptr;
    return std::unexpected(listening.error());
  }
  const ShellStatus ready = setup ? setup(app()) : ShellStatus{};
  if (ready && !impl.exit_requested) g_main_loop_run(loop);
  impl.loop = nullptr;
  impl.shut_down();
  wake_loop_end_waiters();
  g_main_loop_unref(loop);
  if (!ready) return std::unexpected(ready.error());
  return impl.exit_code.load();
}

// Later launches reach the second-instance handler on the main thread. Called with the lock of
// the instance held, or before any other thread can reach it.
ShellStatus GtkShell::Impl::listen_for_launches() {
  if (!instance) return {};
  instance_folder = instance->socket_path().parent_path();
  std::weak_ptr<Shell> weak = self.weak_from_this();
  return instance->start([weak](LaunchRequest launch) {
    auto shell = weak.lock();
    if (!shell) return;
    Impl& target = *static_cast<GtkShell&>(*shell).m_impl;
    (void)target.queue->post({[weak, launch = std::move(launch)] {
                                if (auto alive = weak.lock()) {
                                  alive->deliver_second_instance(launch.args, launch.cwd);
                                }
                              },
                              {}});
  });
}

ShellStatus GtkShell::hand_over_instance() {
  Impl& impl = *m_impl;
  std::lock_guard lock(impl.instance_mutex);
  if (!impl.instance) return shell_error("this program holds no single instance");
  // Stops listening, removes the socket and releases the lock.
  impl.instance.reset();
  return {};
}

ShellStatus GtkShell::claim_instance_again() {
  Impl& impl = *m_impl;
  std::lock_guard lock(impl.instance_mutex);
  if (impl.instance) return {};
  if (impl.instance_folder.empty()) return shell_error("this program held no single instance");
  auto claimed = reclaim_single_instance(impl.instance_folder);
  if (!claimed) return std::unexpected(claimed.error());
  impl.instance = std::move(*claimed);
  return impl.listen_for_launches();
}

bool GtkShell::wait_instance_held_by(int pid, std::chrono::milliseconds limit) {
  std::filesystem::path folder;
  {
    std::lock_guard lock(m_impl->instance_mutex);
    folder = m_impl->instance_folder;
  }
  if (folder.empty()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (single_instance_held_by(folder, pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard lock(m_impl->labels_mutex);
  return m_impl->labels;
}

ShellStatus GtkShell::show_window(const std::string& label) {
  return m_impl->with_window(label, [&](WindowEntry& entry) { m_impl->show(entry); });
}

ShellStatus GtkShell::hide_window(const std::string& label) {
  return m_impl->with_window(label, [&](WindowEntry& entry) { m_impl->hide(entry); });
}

ShellStatus GtkShell::unminimize_window(const std::string& label) {
  return m_impl->with_window(
      label, [](WindowEntry& entry) { gtk_window_deiconify(GTK_WINDOW(entry.window)); });
}

ShellStatus GtkShell::focus_window(const std::string& label) {
  return m_impl->with_window(label, [](WindowEntry& entry) {
    // Focus never shows a hidden window by itself.
    if (gtk_widget_get_visible(entry.window)) gtk_window_present(GTK_WINDOW(entry.window));
  });
}

ShellStatus GtkShell::emit_event(const std::optional<std::string>& label, std::string_view event,
                                 const nlohmann::ordered_json& payload) {
  if (label) {
    const auto labels = window_labels();
    if (std::find(labels.begin(), labels.end(), *label) == labels.end()) {
      return shell_error(fmt::format("no window {}", *label));
    }
  }
  std::string text = dump_json(payload);
  Impl* impl = m_impl.get();
  impl->on_main_later([impl, label, name = std::string(event), text = std::move(text)] {
    impl->dispatch_event(label, name, text);
  });
  return {};
}

ShellStatus GtkShell::open_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec || !fs::exists(absolute, ec)) {
    return shell_error(fmt::format("{} does not exist", path.string()));
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) return shell_error(error_text(error, "not a usable path"));
  return open_url(take_gstring(uri));
}

ShellStatus GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &error)) {
    return shell_error(error_text(error, fmt::format("{} is not an address", url)));
  }
  ShellStatus opened;
  auto ran = m_impl->on_main_wait([&] { opened = m_impl->open_uri(url); });
  if (!ran) return ran;
  if (opened) return opened;
  // What GIO finds no handler for, the desktop's own opener may open (xdg-open knows the desktop
  // environments' openers and the browsers of a bare session). It may wait for what it starts, so
  // it runs on the calling thread, not the main one.
  auto fallback = open_with_xdg_open(url);
  if (fallback) return fallback;
  fallback.error().message =
      fmt::format("{}; {}", opened.error().message, fallback.error().message);
  return fallback;
}

std::optional<fs::path> GtkShell::pick_folder() {
  return m_impl->pick(true, {});
}

std::optional<fs::path> GtkShell::pick_file(const std::vector<FileFilter>& filters) {
  return m_impl->pick(false, filters);
}

ShellResult<bool> GtkShell::autostart_enabled() {
  auto file = autostart_file(m_impl->context.package.program_name);
  if (!file) return std::unexpected(file.error());
  return autostart_on(*file);
}

ShellStatus GtkShell::set_autostart(bool enabled) {
  const AppContext& context = m_impl->context;
  auto file = autostart_file(context.package.program_name);
  if (!file) return std::unexpected(file.error());
  auto program = current_program();
  if (!program) return std::unexpected(program.error());
  return write_autostart(*file, enabled, context.product_name, *program, autostart_args());
}

bool GtkShell::tray_host_present() const {
  return session_bus_name_owned(kStatusNotifierWatcher);
}

void GtkShell::exit(int code) {
  Impl* impl = m_impl.get();
  impl->exit_code = code;
  impl->exit_requested = true;  // asked before the loop runs (during setup): it never starts
  if (impl->on_main()) {
    if (GMainLoop* loop = impl->loop.load()) g_main_loop_quit(loop);
    return;
  }
  // Through the queue, so a request made just before the loop runs still ends it once it does.
  (void)impl->queue->post({[impl] {
                             if (GMainLoop* loop = impl->loop.load()) g_main_loop_quit(loop);
                           },
                           {}});
}

bool GtkShell::on_main_thread() const {
  return m_impl->on_main();
}

ShellStatus GtkShell::run_on_main_and_wait(std::function<void()> job) {
  return m_impl->on_main_wait(job);
}

bool GtkShell::event_loop_ended() const {
  return m_impl->queue->closed();
}

ShellStatus GtkShell::tray_icon_added(const TrayIcon& icon) {
  ShellStatus added;
  auto ran = m_impl->on_main_wait([&] { added = m_impl->add_tray(icon); });
  if (!ran) return ran;
  return added;
}

void GtkShell::tray_icon_removed(const TrayIcon& icon) {
  (void)m_impl->on_main_wait([&] { m_impl->remove_tray(icon.id()); });
}

ShellStatus GtkShell::tray_icon_changed(const TrayIcon& icon) {
  return m_impl->on_main_wait([&] {
    if (TrayEntry* entry = m_impl->find_tray(icon.id())) m_impl->sync_tray(*entry);
  });
}

ShellStatus GtkShell::menu_item_changed(const MenuItem& item) {
  return m_impl->on_main_wait([&] {
    for (auto& entry : m_impl->trays)
      m_impl->update_item(*entry, item);
  });
}

// ---------------------------------------------------------------------------------------------
// Test inspection

#ifdef VELNAR_TEST_BUILD

namespace {

void describe_menu(GtkWidget* menu, int depth, std::string& out) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* link = children; link != nullptr; link = link->next) {
    GtkWidget* widget = GTK_WIDGET(link->data);
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      out += "---";
    } else {
      if (GTK_IS_CHECK_MENU_ITEM(widget)) {
        out += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) ? "[x] " : "[ ] ";
      }
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      out += label != nullptr ? label : "";
      if (!gtk_widget_get_sensitive(widget)) out += " [disabled]";
    }
    out += "\n";
    if (GTK_IS_MENU_ITEM(widget)) {
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
        describe_menu(submenu, depth + 1, out);
      }
    }
  }
  g_list_free(children);
}

}  // namespace

ShellResult<std::string> GtkShell::call_in_page(const std::string& label, const std::string& body) {
  using Done = Completion<ShellResult<std::string>>;
  auto done = std::make_shared<Done>();
  Impl* impl = m_impl.get();
  const bool queued = impl->queue->post(
      {[impl, label, body, done] {
         WindowEntry* entry = impl->find_window(label);
         if (entry == nullptr) return done->set(shell_error(fmt::format("no window {}", label)));
         auto* keep = new std::shared_ptr<Done>(done);
         webkit_web_view_call_async_javascript_function(
             entry->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
             nullptr,
             +[](GObject* source, GAsyncResult* result, gpointer data) {
               std::unique_ptr<std::shared_ptr<Done>> held(
                   static_cast<std::shared_ptr<Done>*>(data));
               GError* error = nullptr;
               JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                   WEBKIT_WEB_VIEW(source), result, &error);
               if (value == nullptr) {
                 (*held)->set(shell_error(error_text(error, "the script failed")));
                 return;
               }
               std::string json = jsc_value_is_undefined(value)
                                      ? "null"
                                      : take_gstring(jsc_value_to_json(value, 0));
               g_object_unref(value);
               (*held)->set(json.empty() ? "null" : json);
             },
             keep);
       },
       [done] { done->set(shell_error("the event loop has ended")); }});
  if (!queued) return shell_error("the event loop has ended");
  auto result = done->wait_for(std::chrono::seconds(60));
  if (!result) return shell_error("the page did not answer in time");
  return *result;
}

ShellResult<bool> GtkShell::window_visible(const std::string& label) {
  bool visible = false;
  auto found = m_impl->with_window(
      label, [&](WindowEntry& entry) { visible = gtk_widget_get_visible(entry.window); });
  if (!found) return std::unexpected(found.error());
  return visible;
}

ShellResult<bool> GtkShell::page_loaded(const std::string& label) {
  bool loaded = false;
  auto found =
      m_impl->with_window(label, [&](WindowEntry& entry) { loaded = entry.load_finished; });
  if (!found) return std::unexpected(found.error());
  return loaded;
}

ShellResult<GtkShell::Geometry> GtkShell::window_geometry(const std::string& label) {
  Geometry geometry;
  auto found = m_impl->with_window(label, [&](WindowEntry& entry) {
    gtk_window_get_position(GTK_WINDOW(entry.window), &geometry.x, &geometry.y);
    gtk_window_get_size(GTK_WINDOW(entry.window), &geometry.width, &geometry.height);
  });
  if (!found) return std::unexpected(found.error());
  return geometry;
}

ShellStatus GtkShell::resize_window(const std::string& label, int width, int height) {
  return m_impl->with_window(label, [&](WindowEntry& entry) {
    gtk_window_resize(GTK_WINDOW(entry.window), width, height);
  });
}

ShellResult<GtkShell::Capture> GtkShell::capture_window(const std::string& label) {
  ShellResult<Capture> capture = shell_error("the window is not on screen");
  auto found = m_impl->with_window(label, [&](WindowEntry& entry) {
    GdkWindow* window = gtk_widget_get_window(entry.window);
    if (window == nullptr || !gtk_widget_get_mapped(entry.window)) return;
    // The page's area, without the frame GTK draws around it.
    GtkAllocation area{};
    gtk_widget_get_allocation(GTK_WIDGET(entry.view), &area);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, area.x, area.y, area.width, area.height);
    if (pixels == nullptr) return;
    Capture out;
    out.width = gdk_pixbuf_get_width(pixels);
    out.height = gdk_pixbuf_get_height(pixels);
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    out.rgba.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
      const guchar* row = data + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < out.width; ++x) {
        const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
        out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
      }
    }
    gchar* png = nullptr;
    gsize png_size = 0;
    if (gdk_pixbuf_save_to_buffer(pixels, &png, &png_size, "png", nullptr, nullptr)) {
      out.png.assign(png, png + png_size);
      g_free(png);
    }
    g_object_unref(pixels);
    capture = std::move(out);
  });
  if (!found) return std::unexpected(found.error());
  return capture;
}

ShellResult<std::string> GtkShell::tray_menu_text(const std::string& icon_id) {
  ShellResult<std::string> text = shell_error(fmt::format("no tray icon {}", icon_id));
  auto ran = m_impl->on_main_wait([&] {
    if (TrayEntry* entry = m_impl->find_tray(icon_id)) {
      std::string out;
      describe_menu(entry->menu, 0, out);
      text = std::move(out);
    }
  });
  if (!ran) return std::unexpected(ran.error());
  return text;
}

ShellStatus GtkShell::activate_tray_item(const std::string& icon_id, const std::string& item_id) {
  ShellStatus activated = shell_error(fmt::format("no item {} in tray icon {}", item_id, icon_id));
  auto ran = m_impl->on_main_wait([&] {
    TrayEntry* entry = m_impl->find_tray(icon_id);
    if (entry == nullptr) return;
    for (const MenuWidget& w : entry->widgets) {
      if (w.item.id() == item_id && w.item.kind() != MenuItemKind::Submenu) {
        GtkWidget* widget = w.widget;
        activated = {};
        gtk_menu_item_activate(GTK_MENU_ITEM(widget));
        return;
      }
    }
  });
  if (!ran) return ran;
  return activated;
}

ShellStatus GtkShell::answer_dialog(const std::optional<fs::path>& choice) {
  ShellStatus answered = shell_error("no dialog is open");
  auto ran = m_impl->on_main_wait([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* link = toplevels; link != nullptr; link = link->next) {
      GtkWidget* widget = GTK_WIDGET(link->data);
      if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
      if (choice) {
        // A folder is chosen by entering it (what a folder dialog answers with nothing selected);
        // a file by selecting it.
        std::error_code ec;
        auto* chooser = GTK_FILE_CHOOSER(widget);
        if (fs::is_directory(*choice, ec)) {
          gtk_file_chooser_set_current_folder(chooser, choice->c_str());
        } else {
          gtk_file_chooser_set_filename(chooser, choice->c_str());
        }
        // The chooser loads folders in the background; answer once it holds the choice, as a
        // user would.
        const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (take_gstring(gtk_file_chooser_get_filename(chooser)) != choice->string() &&
               g_get_monotonic_time() < deadline) {
          if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
      }
      gtk_dialog_response(GTK_DIALOG(widget), choice ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
      answered = {};
      break;
    }
    g_list_free(toplevels);
  });
  if (!ran) return ran;
  return answered;
}

#endif

}  // namespace velnar::platform::gtk
