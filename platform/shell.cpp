/*
 * Implements the backend-independent half of Shell: handler registration and dispatch, the
 * managed-state registry, the tray icon list, menu item construction and the wait for the event
 * loop's end. Every deliver_ function copies its handler under a lock and calls the copy after
 * releasing it, so a handler may itself call the setters or the tray functions without deadlocking
 * on the same mutex. Tray icons get a duplicate-id check, then the backend's tray_icon_added, and
 * only then enter m_tray_icons.
 */
#include "platform/shell.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/app_handle.hpp"
#include "platform/clip.hpp"
#include "platform/invoke.hpp"
#include "platform/tray_node.hpp"

namespace velnar::platform {

Shell::~Shell() = default;

// The predicate is checked before sleeping and after every wake-up, so this returns true at once
// if the loop has already ended and false only once `period` has passed with the loop still
// running.
bool Shell::wait_unless_loop_ended(std::chrono::steady_clock::duration period) {
  std::unique_lock lock(m_loop_end_mutex);
  return m_loop_end.wait_for(lock, period, [&] { return event_loop_ended(); });
}

void Shell::wake_loop_end_waiters() {
  // Taken once so that a waiter between its look at event_loop_ended() and its sleep is asleep
  // by the time it is woken.
  { std::lock_guard lock(m_loop_end_mutex); }
  m_loop_end.notify_all();
}

// Default for shells without a single instance; a backend that holds one overrides these three
// hooks.
ShellStatus Shell::hand_over_instance() {
  return shell_error("this shell holds no single instance");
}

ShellStatus Shell::claim_instance_again() {
  return shell_error("this shell holds no single instance");
}

bool Shell::wait_instance_held_by(int, std::chrono::milliseconds) {
  return false;
}

void Shell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(m_mutex);
  m_invoke_handler = std::move(handler);
}

void Shell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(m_mutex);
  m_window_event_handler = std::move(handler);
}

void Shell::set_second_instance_handler(SecondInstanceHandler handler) {
  std::lock_guard lock(m_mutex);
  m_second_instance_handler = std::move(handler);
}

void Shell::set_autostart_args(std::vector<std::string> args) {
  std::lock_guard lock(m_mutex);
  m_autostart_args = std::move(args);
}

std::vector<std::string> Shell::autostart_args() const {
  std::lock_guard lock(m_mutex);
  return m_autostart_args;
}

bool Shell::deliver_invoke(InvokeMessage message) {
  InvokeHandler handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_invoke_handler;
  }
  // The handler moves the message out when it takes it; keep what the rejection needs.
  const InvokeResolver resolver = message.resolver;
  const std::string name = message.command;
  // An empty handler counts as not handled, so before set_invoke_handler is called every page call
  // is rejected.
  const bool handled = handler && handler(message);
  if (!handled) resolver.reject_message(fmt::format("Command {} not found", clip_text(name)));
  return handled;
}

bool Shell::deliver_window_event(const std::string& label, WindowEventKind kind) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_window_event_handler;
  }
  WindowEvent event(kind);
  // shared_from_this requires that the Shell be owned by a shared_ptr by the time events are
  // delivered.
  if (handler) handler(Window(shared_from_this(), label), event);
  // The event starts with no close prevented, so with no handler installed a close always goes
  // ahead and this returns true.
  return !event.close_prevented();
}

void Shell::deliver_tray_icon_event(const std::string& icon_id, const TrayIconEvent& event) {
  auto icon = tray_icon_by_id(icon_id);
  // An event for an icon that is no longer registered, for example one removed while its event was
  // queued, is dropped.
  if (!icon) return;
  TrayIconEventHandler handler;
  {
    // The tray handlers live on the icon's node and are guarded by the node's own mutex, not by
    // m_mutex.
    std::lock_guard lock(icon->m_node->mutex);
    handler = icon->m_node->on_icon_event;
  }
  if (handler) handler(*icon, event);
}

void Shell::deliver_menu_event(const std::string& icon_id, const std::string& item_id) {
  auto icon = tray_icon_by_id(icon_id);
  if (!icon) return;
  MenuEventHandler handler;
  {
    std::lock_guard lock(icon->m_node->mutex);
    handler = icon->m_node->on_menu_event;
  }
  if (handler) handler(AppHandle(shared_from_this()), item_id);
}

void Shell::deliver_second_instance(std::vector<std::string> args, std::string cwd) {
  SecondInstanceHandler handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_second_instance_handler;
  }
  if (handler) handler(AppHandle(shared_from_this()), std::move(args), std::move(cwd));
}

std::vector<TrayIcon> Shell::tray_icons() const {
  std::lock_guard lock(m_mutex);
  return m_tray_icons;
}

void* Shell::find_state(std::type_index type) const {
  // Lookups take a shared lock and can run concurrently; add_state takes the lock exclusively.
  std::shared_lock lock(m_states_mutex);
  auto it = m_states.find(type);
  return it == m_states.end() ? nullptr : it->second.get();
}

bool Shell::add_state(std::type_index type, std::shared_ptr<void> value) {
  std::unique_lock lock(m_states_mutex);
  // try_emplace keeps the first value registered for a type: a second add for the same type
  // returns false and drops `value`.
  return m_states.try_emplace(type, std::move(value)).second;
}

MenuItem Shell::new_item(MenuItemKind kind, std::string id, std::string text, bool enabled,
                         bool checked, std::vector<MenuItem> entries) {
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = kind;
  node->id = std::move(id);
  // The shell is held weakly, so menu and tray nodes do not keep the shell alive.
  node->shell = weak_from_this();
  node->text = std::move(text);
  node->enabled = enabled;
  node->checked = checked;
  node->entries = std::move(entries);
  return MenuItem(std::move(node));
}

ShellResult<TrayIcon> Shell::add_tray_icon(TrayIconSpec spec) {
  auto node = std::make_shared<detail::TrayIconNode>();
  node->id = std::move(spec.id);
  node->shell = weak_from_this();
  node->tooltip = std::move(spec.tooltip);
  node->icon = std::move(spec.icon);
  node->menu = std::move(spec.menu);
  node->menu_on_left_click = spec.menu_on_left_click;
  node->on_menu_event = std::move(spec.on_menu_event);
  node->on_icon_event = std::move(spec.on_icon_event);
  TrayIcon icon(std::move(node));
  if (tray_icon_by_id(icon.id())) {
    return shell_error(fmt::format("a tray icon with the id {} exists", icon.id()));
  }
  // The icon is stored only after the backend accepts it, so a failed tray_icon_added leaves the
  // list unchanged and returns the backend's error.
  if (auto added = tray_icon_added(icon); !added) return std::unexpected(added.error());
  std::lock_guard lock(m_mutex);
  m_tray_icons.push_back(icon);
  return icon;
}

std::optional<TrayIcon> Shell::tray_icon_by_id(std::string_view id) const {
  std::lock_guard lock(m_mutex);
  for (const TrayIcon& icon : m_tray_icons) {
    if (icon.id() == id) return icon;
  }
  return std::nullopt;
}

std::optional<TrayIcon> Shell::remove_tray_icon(std::string_view id) {
  std::optional<TrayIcon> removed;
  {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_tray_icons.begin(), m_tray_icons.end(),
                           [&](const TrayIcon& icon) { return icon.id() == id; });
    if (it == m_tray_icons.end()) return std::nullopt;
    removed = *it;
    m_tray_icons.erase(it);
  }
  // The backend is told after the erase and outside the lock, so it can query tray_icons() or
  // tray_icon_by_id without blocking on m_mutex.
  tray_icon_removed(*removed);
  return removed;
}

}  // namespace velnar::platform
