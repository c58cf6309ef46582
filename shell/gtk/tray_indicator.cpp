// The tray icon through AppIndicator: its picture kept as a file, its menus built from the model,
// the items kept in step with it, and the icon's menus asked of its click handler.

#include <algorithm>
#include <cstdint>

#include "app/text_file.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

namespace velnar::platform::gtk {

namespace {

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

}  // namespace velnar::platform::gtk
