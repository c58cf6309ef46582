#pragma once
// Start at login (the Windows form: start with Windows): whether it is on, and turning it on or
// off. The state has no record of its own: every answer is read back from the shell's facility,
// which starts the program with --hidden so it comes up in the tray.

#include "app/error.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

// Whether start at login is on; Internal "açılışta başlatma durumu okunamadı: {text}" when the
// facility cannot tell.
[[nodiscard]] Result<bool> autostart_state(const platform::AppHandle& app);

// Turns start at login on or off and answers the state read back. The tray's mark shows the real
// state afterwards even when the change failed. A refused change is Internal "açılışta başlatma
// ayarlanamadı: {text}" with no event; otherwise autostart_enabled or autostart_disabled is
// recorded after the state read back.
[[nodiscard]] Result<bool> apply_autostart(const platform::AppHandle& app, bool enabled);

// Sets the tray's autostart mark from the real state (an unreadable state counts as off); nothing
// without a tray.
void sync_autostart_item(const platform::AppHandle& app);

}  // namespace velnar
