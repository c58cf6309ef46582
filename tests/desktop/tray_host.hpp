#pragma once
// A tray host on the session bus, as a freedesktop panel is one: it owns
// org.kde.StatusNotifierWatcher and takes the registrations of status-notifier items, so a
// program's AppIndicator icon counts as shown. And the panel's side of an item's menu
// (com.canonical.dbusmenu): the layout as the program exports it, and a user's click on an entry.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnar::test {

// One entry of an exported menu.
struct MenuEntry {
  int id = 0;
  std::string label;  // mnemonic underscores removed
  std::string type;   // "separator" for separators, else empty
  bool enabled = true;
  std::vector<MenuEntry> children;

  // The entry whose label satisfies the path, one label per level (an exact label, or a prefix
  // when it ends with "…"); none when a level has no such entry.
  const MenuEntry* find(const std::vector<std::string>& path) const;
  // Every label below, depth first.
  std::vector<std::string> labels() const;
};

class TrayHost {
 public:
  // Owns the watcher's name on the session bus ($DBUS_SESSION_BUS_ADDRESS); throws when it cannot.
  TrayHost();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  struct Registration {
    std::string sender;   // the item's unique bus name
    std::string service;  // what it registered (an object path or a bus name)
    int pid = 0;          // the process behind the sender
  };
  std::vector<Registration> registrations() const;
  // The first registration from the process `pid`, waiting up to `timeout`.
  std::optional<Registration> wait_for_item(int pid, std::chrono::milliseconds timeout) const;

  // The item's menu at `path` on `sender`; none when it cannot be read.
  static std::optional<MenuEntry> menu(const std::string& sender, const std::string& path);
  // A click on the entry, as a panel sends it.
  static bool click(const std::string& sender, const std::string& path, int id);

 private:
  struct Impl;
  void stop();
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velnar::test
