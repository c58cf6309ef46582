#pragma once
// The tray icon's three pictures: the program's mark with a status dot at the lower right, green
// when every installed server runs, grey-blue otherwise, red when a server's port is taken or
// blocked. Rendered from the mark at build time (ui/scripts/embed.mjs); a picture the tray's PNG
// reader refuses stops the build.

#include <cstdint>
#include <span>

namespace velnar {

enum class TrayHealth : std::uint8_t { Healthy = 0, Partial = 1, Problem = 2 };

// The health's 32x32 RGBA PNG.
std::span<const std::uint8_t> tray_picture(TrayHealth health);

}  // namespace velnar
