// What the desktop tests look at and do through the shell (test builds only): scripts run in a
// page, a window's state and pixels, the tray menu as the toolkit holds it, and answers to dialogs.

#include "shell/gtk/gtk_shell_impl.hpp"

namespace velnar::platform::gtk {

#ifdef VELNAR_TEST_BUILD

namespace {

// One of a window's flags, read on the main thread.
ShellResult<bool> window_flag(GtkShell::Impl& impl, const std::string& label,
                              bool WindowEntry::*flag) {
  bool value = false;
  // with_window runs the read on the main thread, where the flags are written, and waits for it;
  // an unknown or destroyed label comes back as its "no window" error.
  auto found = impl.with_window(label, [&](WindowEntry& entry) { value = entry.*flag; });
  if (!found) return std::unexpected(found.error());
  return value;
}

// Writes one line per child, indented two spaces per level, and recurses into submenus: a checked
// "Mute" inside a submenu gives "  [x] Mute". Separators print as "---", and insensitive items end
// with " [disabled]".
void describe_menu(GtkWidget* menu, int depth, std::string& out) {
  // The list is newly allocated and freed at the end, but the widgets in it are not owned by this
  // function.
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
    // The cast is checked first; a separator is a menu item too, but it carries no submenu.
    if (GTK_IS_MENU_ITEM(widget)) {
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
        describe_menu(submenu, depth + 1, out);
      }
    }
  }
  g_list_free(children);
}

}  // namespace

// The job and the script's answer both run on the main thread, while the calling thread waits for
// the Completion.
ShellResult<std::string> GtkShell::call_in_page(const std::string& label, const std::string& body) {
  using Done = Completion<ShellResult<std::string>>;
  auto done = std::make_shared<Done>();
  Impl* impl = m_impl.get();
  const bool queued = impl->queue->post(
      {[impl, label, body, done] {
         WindowEntry* entry = impl->find_window(label);
         // An unknown label is answered at once with an error instead of being left to the 60
         // second timeout.
         if (entry == nullptr) return done->set(shell_error(fmt::format("no window {}", label)));
         // The heap copy of the shared pointer, passed as the callback's data, keeps the
         // Completion alive even after the waiting thread has given up; the callback takes it back
         // into a unique_ptr and frees it.
         auto* keep = new std::shared_ptr<Done>(done);
         // The arguments, world name, source URI and cancellable are all null, so the body runs as
         // a function body with no arguments in the page's default world, and a test's body uses
         // return to give back a value.
         webkit_web_view_call_async_javascript_function(
             entry->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
             nullptr,
             +[](GObject* source, GAsyncResult* result, gpointer data) {
               std::unique_ptr<std::shared_ptr<Done>> held(
                   static_cast<std::shared_ptr<Done>*>(data));
               GError* error = nullptr;
               JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                   WEBKIT_WEB_VIEW(source), result, &error);
               // A null value means the call failed; error_text frees the GError and falls back to
               // a fixed text.
               if (value == nullptr) {
                 (*held)->set(shell_error(error_text(error, "the script failed")));
                 return;
               }
               // A body that returns nothing gives undefined, which has no JSON form; that and a
               // JSON text that comes back empty both read as "null", so the caller always gets
               // JSON.
               std::string json = jsc_value_is_undefined(value)
                                      ? "null"
                                      : take_gstring(jsc_value_to_json(value, 0));
               g_object_unref(value);
               (*held)->set(json.empty() ? "null" : json);
             },
             keep);
       },
       [done] { done->set(shell_error("the event loop has ended")); }});
  // A closed queue refuses the job without running its cancel, so waiting here would never end.
  if (!queued) return shell_error("the event loop has ended");
  // A page that never settles its promise leaves the callback pending; after 60 seconds this
  // returns an error, while the heap copy still holds the Completion for any late answer.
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
  return window_flag(*m_impl, label, &WindowEntry::load_finished);
}

ShellResult<bool> GtkShell::page_ready(const std::string& label) {
  return window_flag(*m_impl, label, &WindowEntry::page_ready);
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
    // Only a request: the size takes effect once GTK and the window manager process it, so
    // window_geometry read right after may still show the old size.
    gtk_window_resize(GTK_WINDOW(entry.window), width, height);
  });
}

ShellResult<GtkShell::Capture> GtkShell::capture_window(const std::string& label) {
  // The capture stays this error when the window is unrealized or unmapped or the pixels cannot be
  // read, while an unknown label gives with_window's error instead.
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
    // Rows can be padded, so each one starts at y times the stride rather than y times width times
    // channels: three pixels of three channels take 9 bytes, but the stride may be 12.
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    out.rgba.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
      const guchar* row = data + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < out.width; ++x) {
        const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
        // Pixels without alpha are filled in as opaque 255, so rgba always holds four bytes per
        // pixel: a 100 by 50 capture gives 20000 bytes.
        out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
      }
    }
    gchar* png = nullptr;
    gsize png_size = 0;
    // If PNG encoding fails, png stays empty and the raw pixels are still returned.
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
      // This describes the widgets GTK holds, not the model, so a test sees what the toolkit would
      // show.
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
      // Submenu holders are passed over, so the first item with this id that is not a submenu is
      // the one activated.
      if (w.item.id() == item_id && w.item.kind() != MenuItemKind::Submenu) {
        GtkWidget* widget = w.widget;
        // The result is set and the loop is left right after the activation, so nothing of
        // entry->widgets is touched once the activate handlers have run.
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
    // The toplevels in the list are not referenced, and only the list itself is freed; only the
    // first visible file chooser dialog is answered.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* link = toplevels; link != nullptr; link = link->next) {
      GtkWidget* widget = GTK_WIDGET(link->data);
      if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
      if (choice) {
        // A folder is chosen by entering it (what a folder dialog answers with nothing selected);
        // a file by selecting it.
        std::error_code ec;
        auto* chooser = GTK_FILE_CHOOSER(widget);
        // With the error_code form, a path that is missing or cannot be read counts as not a
        // folder and is set as a file name.
        if (fs::is_directory(*choice, ec)) {
          gtk_file_chooser_set_current_folder(chooser, choice->c_str());
        } else {
          gtk_file_chooser_set_filename(chooser, choice->c_str());
        }
        // The chooser loads folders in the background; answer once it holds the choice, as a
        // user would.
        const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        // Each pass frees the returned name. A pass that has no pending work sleeps 1 ms instead
        // of spinning, and after 10 seconds the dialog is answered whatever it holds.
        while (take_gstring(gtk_file_chooser_get_filename(chooser)) != choice->string() &&
               g_get_monotonic_time() < deadline) {
          if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
      }
      // An empty choice cancels the dialog, so the waiting pick sees no path.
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
