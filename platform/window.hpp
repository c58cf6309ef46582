#pragma once
// Windows of the desktop shell, found by their label, and the events they report.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/shell_result.hpp"

namespace velnar::platform {

class Shell;
class AppHandle;

enum class WindowEventKind { CloseRequested, Focused, Blurred, Moved, Resized, Destroyed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : m_kind(kind) {}
  WindowEventKind kind() const { return m_kind; }
  // For CloseRequested: keep the window open.
  void prevent_close() { m_close_prevented = true; }
  bool close_prevented() const { return m_close_prevented; }

 private:
  WindowEventKind m_kind;
  bool m_close_prevented = false;
};

// A window found by its label. The handle stays valid after the window is gone; its calls then
// fail.
class Window {
 public:
  Window(std::shared_ptr<Shell> shell, std::string label)
      : m_shell(std::move(shell)), m_label(std::move(label)) {}
  const std::string& label() const { return m_label; }
  // The application the window belongs to.
  AppHandle app() const;
  ShellStatus show() const;
  ShellStatus hide() const;
  ShellStatus unminimize() const;
  ShellStatus set_focus() const;
  // Best effort: a failure is dropped.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

 private:
  std::shared_ptr<Shell> m_shell;
  std::string m_label;
};

using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;

}  // namespace velnar::platform
