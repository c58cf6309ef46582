#pragma once
// The tray model: menus of normal items, check items, separators and submenus, and tray icons. It
// lives above the backends, shared by every one of them, so the menus the program builds can be
// inspected the same way everywhere.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_result.hpp"

namespace velnar::platform {

class Shell;
class AppHandle;

// Handles are shared references: a menu and whoever kept an item see the same item, so a change
// made through a kept handle shows in the open menu. Every change is passed on to the backend,
// which carries it out on the main thread.

namespace detail {
struct MenuNode;
struct TrayIconNode;
}  // namespace detail

enum class MenuItemKind { Normal, Check, Separator, Submenu };

class MenuItem {
 public:
  MenuItemKind kind() const;
  // Fixed at creation; empty for separators and submenus.
  const std::string& id() const;
  // The item's text, or a submenu's title.
  std::string text() const;
  bool enabled() const;
  // False for everything but a checked check item.
  bool checked() const;

  ShellStatus set_text(std::string text) const;
  ShellStatus set_enabled(bool enabled) const;
  // Check items only.
  ShellStatus set_checked(bool checked) const;

  // Submenus only: the entries, and their replacement as a whole.
  std::vector<MenuItem> entries() const;
  ShellStatus set_entries(std::vector<MenuItem> entries) const;
  // Depth-first search for the item with this id among the entries (submenus only).
  std::optional<MenuItem> find(std::string_view id) const;

  friend bool operator==(const MenuItem& a, const MenuItem& b) { return a.m_node == b.m_node; }

 private:
  friend class AppHandle;
  friend class Menu;
  friend class Shell;
  explicit MenuItem(std::shared_ptr<detail::MenuNode> node) : m_node(std::move(node)) {}
  ShellStatus changed() const;
  std::shared_ptr<detail::MenuNode> m_node;
};

class Menu {
 public:
  Menu() = default;  // an empty menu
  std::vector<MenuItem> entries() const;
  std::optional<MenuItem> find(std::string_view id) const;
  friend bool operator==(const Menu& a, const Menu& b) { return a.m_node == b.m_node; }

 private:
  friend class AppHandle;
  friend class TrayIcon;
  explicit Menu(std::shared_ptr<detail::MenuNode> node) : m_node(std::move(node)) {}
  std::shared_ptr<detail::MenuNode> m_node;
};

// A picture for the tray: PNG data whose header was checked (signature, size, 8-bit RGBA). The
// backend decodes the pixels.
struct Image {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Usable in a constant expression: a damaged picture built into the program stops the build.
  // (The errors are built in place: g++ 12 cannot move a short string in a constant expression.)
  static constexpr ShellResult<Image> from_png(std::span<const std::uint8_t> png);
};

constexpr ShellResult<Image> Image::from_png(std::span<const std::uint8_t> png) {
  constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  constexpr std::uint8_t kHeaderType[] = {'I', 'H', 'D', 'R'};
  // Signature, then the IHDR chunk: length 13, type, width, height, bit depth, colour type.
  if (png.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
      !std::equal(std::begin(kHeaderType), std::end(kHeaderType), png.begin() + 12)) {
    return std::unexpected(ShellError{"not a PNG image"});
  }
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
           (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
  };
  Image image;
  image.width = be32(16);
  image.height = be32(20);
  if (be32(8) != 13 || image.width == 0 || image.height == 0) {
    return std::unexpected(ShellError{"damaged PNG header"});
  }
  if (png[24] != 8 || png[25] != 6) {
    return std::unexpected(ShellError{"PNG image is not 8-bit RGBA"});
  }
  image.png.assign(png.begin(), png.end());
  return image;
}

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Down;
};

class TrayIcon;
using MenuEventHandler = std::function<void(const AppHandle& app, const std::string& item_id)>;
using TrayIconEventHandler = std::function<void(const TrayIcon& icon, const TrayIconEvent& event)>;

// The handlers receive what they need (the handle, the icon); one that captured an AppHandle would
// keep the shell alive through the icon it belongs to.
struct TrayIconSpec {
  std::string id;
  Image icon;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
};

class TrayIcon {
 public:
  const std::string& id() const;
  std::string tooltip() const;
  ShellStatus set_tooltip(std::string tooltip) const;
  Image icon() const;
  ShellStatus set_icon(Image icon) const;
  Menu menu() const;
  ShellStatus set_menu(Menu menu) const;
  bool menu_on_left_click() const;

  friend bool operator==(const TrayIcon& a, const TrayIcon& b) { return a.m_node == b.m_node; }

 private:
  friend class Shell;
  explicit TrayIcon(std::shared_ptr<detail::TrayIconNode> node) : m_node(std::move(node)) {}
  ShellStatus changed() const;
  std::shared_ptr<detail::TrayIconNode> m_node;
};

}  // namespace velnar::platform
