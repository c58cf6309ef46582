#include "platform/tray.hpp"

#include <fmt/format.h>

#include "platform/shell.hpp"
#include "platform/tray_node.hpp"

namespace velnar::platform {

namespace {

// Searches depth-first, in order, and the first match wins. A submenu's own id is never compared;
// its entries are copied under its lock and searched by recursing through find(). Items with an
// empty id never match, so an empty id finds nothing.
std::optional<MenuItem> find_in(const std::vector<MenuItem>& entries, std::string_view id) {
  for (const MenuItem& entry : entries) {
    if (entry.kind() == MenuItemKind::Submenu) {
      if (auto found = entry.find(id)) return found;
    } else if (!entry.id().empty() && entry.id() == id) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace

ShellStatus MenuItem::changed() const {
  // Once the shell is gone, the change stays in the node and an empty status (success) is
  // returned.
  if (auto shell = m_node->shell.lock()) return shell->menu_item_changed(*this);
  return {};
}

MenuItemKind MenuItem::kind() const {
  return m_node->kind;
}
const std::string& MenuItem::id() const {
  return m_node->id;
}

std::string MenuItem::text() const {
  // Returns a copy, so the text stays whole after the lock is released.
  std::lock_guard lock(m_node->mutex);
  return m_node->text;
}

bool MenuItem::enabled() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->enabled;
}

bool MenuItem::checked() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->checked;
}

ShellStatus MenuItem::set_text(std::string text) const {
  // A separator is refused before anything is written, so its node is left unchanged.
  if (m_node->kind == MenuItemKind::Separator) return shell_error("a separator has no text");
  {
    std::lock_guard lock(m_node->mutex);
    m_node->text = std::move(text);
  }
  // The shell is told after the lock's scope ends, so it can read the item back through these
  // getters without locking the same mutex twice.
  return changed();
}

ShellStatus MenuItem::set_enabled(bool enabled) const {
  {
    std::lock_guard lock(m_node->mutex);
    // No kind is refused here: separators and submenus can be disabled too.
    m_node->enabled = enabled;
  }
  return changed();
}

ShellStatus MenuItem::set_checked(bool checked) const {
  if (m_node->kind != MenuItemKind::Check) {
    return shell_error(fmt::format("menu item {} is not a check item", m_node->id));
  }
  {
    std::lock_guard lock(m_node->mutex);
    m_node->checked = checked;
  }
  return changed();
}

std::vector<MenuItem> MenuItem::entries() const {
  std::lock_guard lock(m_node->mutex);
  // Only the vector of handles is copied; the items stay shared, so changes made through them
  // still reach the menu.
  return m_node->entries;
}

ShellStatus MenuItem::set_entries(std::vector<MenuItem> entries) const {
  if (m_node->kind != MenuItemKind::Submenu) return shell_error("not a submenu");
  {
    std::lock_guard lock(m_node->mutex);
    // The entries are replaced as a whole; handles to the old entries kept elsewhere still refer
    // to their own nodes.
    m_node->entries = std::move(entries);
  }
  return changed();
}

std::optional<MenuItem> MenuItem::find(std::string_view id) const {
  return find_in(entries(), id);
}

std::vector<MenuItem> Menu::entries() const {
  // A default-constructed Menu has no node, so it has no entries and find() returns nothing.
  if (!m_node) return {};
  std::lock_guard lock(m_node->mutex);
  return m_node->entries;
}

std::optional<MenuItem> Menu::find(std::string_view id) const {
  return find_in(entries(), id);
}

ShellStatus TrayIcon::changed() const {
  // Same as MenuItem::changed: without a live shell, the change is only stored.
  if (auto shell = m_node->shell.lock()) return shell->tray_icon_changed(*this);
  return {};
}

const std::string& TrayIcon::id() const {
  return m_node->id;
}

std::string TrayIcon::tooltip() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->tooltip;
}

ShellStatus TrayIcon::set_tooltip(std::string tooltip) const {
  {
    std::lock_guard lock(m_node->mutex);
    m_node->tooltip = std::move(tooltip);
  }
  return changed();
}

Image TrayIcon::icon() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->icon;
}

ShellStatus TrayIcon::set_icon(Image icon) const {
  {
    std::lock_guard lock(m_node->mutex);
    m_node->icon = std::move(icon);
  }
  return changed();
}

Menu TrayIcon::menu() const {
  std::lock_guard lock(m_node->mutex);
  // The Menu handle shares its node, so items found through it are the icon's own items.
  return m_node->menu;
}

ShellStatus TrayIcon::set_menu(Menu menu) const {
  {
    std::lock_guard lock(m_node->mutex);
    m_node->menu = std::move(menu);
  }
  return changed();
}

bool TrayIcon::menu_on_left_click() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->menu_on_left_click;
}

}  // namespace velnar::platform
