/*
 * Trims WebKit's context menu down to the stock actions listed in kKept. trim_context_menu turns
 * the menu's items into ContextMenuEntry values and gets one keep flag per entry from
 * kept_context_menu_entries. It then removes every entry that is not kept and reports whether the
 * menu ended up empty.
 */
#include "shell/gtk/context_menu.hpp"

#include <algorithm>
#include <array>

namespace velnar::platform::gtk {

namespace {

// Only items whose stock action is in this list survive; every other action is removed.
constexpr std::array kKept = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
};

}  // namespace

bool keeps_context_menu_action(WebKitContextMenuAction action) {
  return std::find(kKept.begin(), kKept.end(), action) != kKept.end();
}

std::vector<bool> kept_context_menu_entries(const std::vector<ContextMenuEntry>& entries) {
  std::vector<bool> kept(entries.size(), false);
  // A separator is kept once an item follows it and an item came before it.
  std::size_t last_item = entries.size();
  std::size_t pending_separator = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].separator) {
      // Only the first separator of a run that follows a kept item is remembered, so [sep, Copy,
      // sep, sep, Reload, Paste, sep] keeps Copy, the separator at index 2 and Paste. The leading
      // and trailing separators are dropped.
      if (last_item != entries.size() && pending_separator == entries.size()) pending_separator = i;
      continue;
    }
    // A dropped item leaves a pending separator in place, so a later kept item still gets it.
    if (!keeps_context_menu_action(entries[i].action)) continue;
    if (pending_separator != entries.size()) kept[pending_separator] = true;
    pending_separator = entries.size();
    kept[i] = true;
    last_item = i;
  }
  return kept;
}

bool trim_context_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ContextMenuEntry> entries;
  // All items are gathered before any is removed, so the list is never walked while it changes.
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    items.push_back(item);
    const bool separator = webkit_context_menu_item_is_separator(item) != FALSE;
    // Separators get NO_ACTION, which is not in kKept.
    entries.push_back({separator, separator ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                            : webkit_context_menu_item_get_stock_action(item)});
  }
  const std::vector<bool> kept = kept_context_menu_entries(entries);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace velnar::platform::gtk
