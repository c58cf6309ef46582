// The shell's windows: creating each window with its web view, the toolkit's signals, the first
// show that waits until the page has settled, hiding, and the size the page is told of.

#include <nlohmann/json.hpp>

#include "platform/json.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

namespace velnar::platform::gtk {

namespace {

// A page has settled when it has loaded, has said that its first screen shows its state, and has
// had no call open for this long (the answers' follow-up calls come within it). The page's own word
// is needed: on a busy machine its script may not have made its first call yet when it loads, nor
// its next one this long after an answer.
constexpr guint kSettleQuietMs = 150;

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

}  // namespace velnar::platform::gtk
