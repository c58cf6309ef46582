/*
 * Implements the non-template members of AppHandle, each by forwarding to the Shell behind the
 * shared pointer the handle holds, so every copy of a handle reaches the same shell. The menu
 * builders all go through one Shell::new_item call and differ only in the kind tag and which of
 * id, text, enabled, checked and children they fill. menu() builds an untitled Submenu root and
 * hands its node to Menu. type_name turns a std::type_info into readable text, and
 * state_missing_text uses it for the StateNotManaged message.
 */
#include "platform/app_handle.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace velnar::platform {

// __cxa_demangle allocates its answer with malloc; when status is non-zero or the pointer is null,
// the raw mangled name from type.name() is used instead.
std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // The demangled text is copied into `name` before the buffer is freed. std::free on a null
  // pointer does nothing, so the failure case frees nothing.
  std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
  std::free(demangled);  // NOLINT: the demangler allocates with malloc
  return name;
}

AppHandle::AppHandle(std::shared_ptr<Shell> shell) : m_shell(std::move(shell)) {}

// For a type that demangles to velnar::AppState this yields "state() called before manage() for
// velnar::AppState".
std::string AppHandle::state_missing_text(const std::type_info& type) {
  return fmt::format("state() called before manage() for {}", type_name(type));
}

// Fetches the label list once and searches it linearly. The Window is built from the stored label,
// not from the caller's view; nullopt when no label matches.
std::optional<Window> AppHandle::window(std::string_view label) const {
  for (const std::string& existing : m_shell->window_labels()) {
    if (existing == label) return Window(m_shell, existing);
  }
  return std::nullopt;
}

std::vector<std::string> AppHandle::window_labels() const {
  return m_shell->window_labels();
}

// Passes no label, where emit_to passes one. The status from emit_event is discarded, so a failed
// delivery goes unreported to the caller.
void AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  (void)m_shell->emit_event(std::nullopt, event, payload);
}

void AppHandle::emit_to(std::string_view label, std::string_view event,
                        const nlohmann::ordered_json& payload) const {
  (void)m_shell->emit_event(std::string(label), event, payload);
}

// A Normal item is never checked and has no children, so checked is false and the entry list is
// empty.
MenuItem AppHandle::menu_item(std::string id, std::string text, bool enabled) const {
  return m_shell->new_item(MenuItemKind::Normal, std::move(id), std::move(text), enabled, false,
                           {});
}

MenuItem AppHandle::check_item(std::string id, std::string text, bool enabled, bool checked) const {
  return m_shell->new_item(MenuItemKind::Check, std::move(id), std::move(text), enabled, checked,
                           {});
}

// A separator has empty id and text and is always enabled.
MenuItem AppHandle::separator() const {
  return m_shell->new_item(MenuItemKind::Separator, {}, {}, true, false, {});
}

// The title becomes the item's text; a submenu carries no id of its own.
MenuItem AppHandle::submenu(std::string title, bool enabled, std::vector<MenuItem> entries) const {
  return m_shell->new_item(MenuItemKind::Submenu, {}, std::move(title), enabled, false,
                           std::move(entries));
}

// The root is an enabled Submenu with empty id and text. Only its node goes into the Menu; the
// MenuItem wrapper is dropped on return.
Menu AppHandle::menu(std::vector<MenuItem> entries) const {
  MenuItem root = m_shell->new_item(MenuItemKind::Submenu, {}, {}, true, false, std::move(entries));
  return Menu(root.m_node);
}

ShellResult<TrayIcon> AppHandle::add_tray_icon(TrayIconSpec spec) const {
  return m_shell->add_tray_icon(std::move(spec));
}

std::optional<TrayIcon> AppHandle::tray_icon_by_id(std::string_view id) const {
  return m_shell->tray_icon_by_id(id);
}

std::optional<TrayIcon> AppHandle::remove_tray_icon(std::string_view id) const {
  return m_shell->remove_tray_icon(id);
}

ShellStatus AppHandle::open_path(const std::filesystem::path& path) const {
  return m_shell->open_path(path);
}

ShellStatus AppHandle::open_url(const std::string& url) const {
  return m_shell->open_url(url);
}

std::optional<std::filesystem::path> AppHandle::pick_folder() const {
  return m_shell->pick_folder();
}

std::optional<std::filesystem::path> AppHandle::pick_file(
    const std::vector<FileFilter>& filters) const {
  return m_shell->pick_file(filters);
}

ShellResult<bool> AppHandle::autostart_enabled() const {
  return m_shell->autostart_enabled();
}
// Enabling and disabling share one Shell call, with the flag as the only difference.
ShellStatus AppHandle::enable_autostart() const {
  return m_shell->set_autostart(true);
}
ShellStatus AppHandle::disable_autostart() const {
  return m_shell->set_autostart(false);
}

ShellStatus AppHandle::hand_over_instance() const {
  return m_shell->hand_over_instance();
}

ShellStatus AppHandle::claim_instance_again() const {
  return m_shell->claim_instance_again();
}

bool AppHandle::wait_instance_held_by(int pid, std::chrono::milliseconds limit) const {
  return m_shell->wait_instance_held_by(pid, limit);
}

bool AppHandle::tray_host_present() const {
  return m_shell->tray_host_present();
}

void AppHandle::exit(int code) const {
  m_shell->exit(code);
}

bool AppHandle::wait_unless_loop_ended(std::chrono::steady_clock::duration period) const {
  return m_shell->wait_unless_loop_ended(period);
}

bool AppHandle::on_main_thread() const {
  return m_shell->on_main_thread();
}

bool AppHandle::event_loop_ended() const {
  return m_shell->event_loop_ended();
}

}  // namespace velnar::platform
