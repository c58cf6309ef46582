/*
 * Adapts the desktop commands to the desktop module by passing each call the CommandContext's
 * application handle, and for a few also AppState. The language getter is the only body here that
 * reads settings itself.
 */
#include "commands/desktop_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "desktop/app_info.hpp"
#include "desktop/autostart.hpp"
#include "desktop/local_pages.hpp"
#include "desktop/main_window.hpp"

namespace velnar {

Result<nlohmann::ordered_json> get_app_info_command(const CommandContext& context,
                                                    AppState& state) {
  // Tray presence is asked of the calling window's application at call time, not stored in
  // AppState.
  return get_app_info(state, context.app.tray_host_present());
}

Status open_known_dir_command(const CommandContext& context, AppState& state,
                              const std::string& which) {
  return open_known_dir(context.app, state, which);
}

void open_localhost(const CommandContext& context) {
  open_localhost_page(context.app);
}

Status open_url(const CommandContext& context, const std::string& url) {
  return open_allowed_url(context.app, url);
}

std::optional<std::string> pick_folder(const CommandContext& context) {
  return pick_folder_blocking(context.app);
}

Result<bool> get_autostart(const CommandContext& context) {
  return autostart_state(context.app);
}

Result<bool> set_autostart(const CommandContext& context, bool enabled) {
  return apply_autostart(context.app, enabled);
}

std::string get_ui_language(AppState& state) {
  // Falls back to "tr" whenever get_setting yields no value; a stored value is returned as it is,
  // without checking it is a known language.
  return get_setting(state, settings_key::kUiLanguage).value_or("tr");
}

void set_ui_language(const CommandContext& context, const std::string& language) {
  // The language goes on unchecked, and no outcome is returned to the caller.
  apply_ui_language(context.app, language);
}

}  // namespace velnar
