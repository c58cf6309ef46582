#pragma once
// The page's context menu. The page is an application, not a browsing window: WebKit's navigation
// entries (Back, Forward, Stop, Reload) go, and so do its link, image, media, font and inspector
// entries; what a text field or a selection needs stays (cut, copy, paste, delete, select all,
// spelling, input methods, Unicode and emoji). A menu with nothing left is not shown.

#include <webkit2/webkit2.h>

#include <vector>

namespace velnar::platform::gtk {

// One entry of a menu as WebKit builds it: a separator or an item with its stock action.
struct ContextMenuEntry {
  bool separator = false;
  WebKitContextMenuAction action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
};

bool keeps_context_menu_action(WebKitContextMenuAction action);

// Which entries stay, one flag per entry in order: the kept items, and a separator only where it
// stands between two of them (never first, last or twice in a row).
std::vector<bool> kept_context_menu_entries(const std::vector<ContextMenuEntry>& entries);

// Trims the menu in place; true when nothing is left, so that it is not shown.
bool trim_context_menu(WebKitContextMenu* menu);

}  // namespace velnar::platform::gtk
