/*
 * Builds the server statuses that the tray tests feed to the refresh, and prints a menu tree as
 * the indented lines the tests compare with fixed texts.
 */
#include "tests/unit/desktop/tray_fixture.hpp"

namespace velnar::test {

ServiceStatus service_status(ServiceId id, ServiceState state, std::optional<std::string> version,
                             std::uint16_t port, std::optional<std::uint16_t> ssl_port) {
  ServiceStatus s;
  s.id = id;
  s.state = state;
  // Only NotInstalled counts as absent, so a Stopped or PortConflict status still reports
  // installed.
  s.installed = state != ServiceState::NotInstalled;
  s.version = std::move(version);
  s.port = port;
  s.ssl_port = ssl_port;
  return s;
}

std::string describe_menu(const std::vector<platform::MenuItem>& entries, int depth) {
  std::string out;
  for (const platform::MenuItem& entry : entries) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    switch (entry.kind()) {
      case platform::MenuItemKind::Separator:
        out += "---\n";
        // Separators and submenus print their own line and skip the shared id line below; a check
        // item adds its box, then falls through to that line.
        continue;
      case platform::MenuItemKind::Submenu:
        out += "> \"" + entry.text() + "\"" + (entry.enabled() ? "" : " off") + "\n";
        out += describe_menu(entry.entries(), depth + 1);
        continue;
      case platform::MenuItemKind::Check:
        out += entry.checked() ? "[x] " : "[ ] ";
        break;
      case platform::MenuItemKind::Normal:
        break;
    }
    out += entry.id() + " \"" + entry.text() + "\"" + (entry.enabled() ? "" : " off") + "\n";
  }
  return out;
}

}  // namespace velnar::test
