/*
 * Each Window call passes its label to the shell it holds, and the shell decides whether that
 * window still exists. emit drops the shell's status.
 */
#include "platform/window.hpp"

#include "platform/app_handle.hpp"
#include "platform/shell.hpp"

namespace velnar::platform {

AppHandle Window::app() const {
  return AppHandle(m_shell);
}

ShellStatus Window::show() const {
  return m_shell->show_window(m_label);
}
ShellStatus Window::hide() const {
  return m_shell->hide_window(m_label);
}
ShellStatus Window::unminimize() const {
  return m_shell->unminimize_window(m_label);
}
ShellStatus Window::set_focus() const {
  return m_shell->focus_window(m_label);
}
void Window::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  (void)m_shell->emit_event(m_label, event, payload);
}

}  // namespace velnar::platform
