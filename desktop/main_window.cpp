/*
 * Brings the window named by kMainWindow forward, routes navigation to it, and applies the
 * interface language to the settings, the tray's marks and every window. Each step is skipped
 * quietly when its window or state is absent.
 */
#include "desktop/main_window.hpp"

#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "app/state.hpp"
#include "desktop/tray.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

void show_main_window(const platform::AppHandle& app) {
  const auto window = app.window(kMainWindow);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void navigate_to(const platform::AppHandle& app, std::string_view route) {
  show_main_window(app);
  // The window is shown first so the route arrives at a window the user can see; emit_to sends
  // only to the main window.
  app.emit_to(kMainWindow, kNavigateEvent, nlohmann::ordered_json(std::string(route)));
}

std::string ui_language_of(std::string_view requested) {
  return requested == "en" ? "en" : "tr";
}

void apply_ui_language(const platform::AppHandle& app, std::string_view requested) {
  const std::string language = ui_language_of(requested);
  if (AppState* state = app.try_state<AppState>()) {
    set_setting(*state, settings_key::kUiLanguage, language);
  }
  if (const TrayState* tray = app.try_state<TrayState>()) {
    (void)tray->lang_tr_check.set_checked(language == "tr");
    (void)tray->lang_en_check.set_checked(language == "en");
  }
  app.emit(kLanguageEvent, nlohmann::ordered_json(language));
}

}  // namespace velnar
