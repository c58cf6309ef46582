#pragma once
// What a tray handle refers to: shared by the tray model and the shell's registry of icons, and by
// nothing outside platform/.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace velnar::platform {

namespace detail {

struct MenuNode {
  MenuItemKind kind = MenuItemKind::Normal;
  std::string id;
  std::weak_ptr<Shell> shell;
  mutable std::mutex mutex;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItem> entries;
};

struct TrayIconNode {
  std::string id;
  std::weak_ptr<Shell> shell;
  mutable std::mutex mutex;
  std::string tooltip;
  Image icon;
  Menu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
};

}  // namespace detail

}  // namespace velnar::platform
