/*
 * Maps tray menu ids to their effects. on_tray_menu_event tests the id against fixed rules in a
 * set order and either navigates the window, changes the language or start at login, or opens a
 * file, folder, page or project site. Service actions and refreshes are handed to a thread of
 * their own. Helpers that need AppState look it up first and do nothing when it is not registered,
 * so every outcome is silent on failure.
 */
#include "desktop/tray_commands.hpp"

#include <algorithm>
#include <charconv>

#include "app/paths.hpp"
#include "app/service_rows.hpp"
#include "app/state.hpp"
#include "desktop/app_info.hpp"
#include "desktop/autostart.hpp"
#include "desktop/local_pages.hpp"
#include "desktop/main_window.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_actions.hpp"
#include "desktop/tray_labels.hpp"
#include "desktop/tray_refresh.hpp"
#include "platform/app_handle.hpp"
#include "platform/thread.hpp"

namespace velnar {

namespace fs = std::filesystem;
using platform::AppHandle;

namespace {

constexpr std::string_view kControlCentre = "/";
constexpr std::string_view kSettingsRoute = "/ayarlar";
constexpr std::string_view kDoctorRoute = "/doktor";

bool is_one_of(std::string_view id, std::initializer_list<std::string_view> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Opens nothing when AppState is missing or the project row cannot be loaded, for example an id
// with no row.
void open_project_site(const AppHandle& app, std::int64_t id) {
  AppState* state = app.try_state<AppState>();
  if (state == nullptr) return;
  auto project = load_project_locked(*state, id);
  if (!project) return;
  (void)app.open_url(project_site_url(*state, *project));
}

void toggle_autostart(const AppHandle& app) {
  // An unreadable start-at-login state counts as off, so choosing the item then tries to turn it
  // on; only a failed apply calls sync_autostart_item.
  const bool on = autostart_state(app).value_or(false);
  if (!apply_autostart(app, !on)) sync_autostart_item(app);
}

}  // namespace

std::optional<std::int64_t> parse_project_id(std::string_view text) {
  std::string_view digits = text;
  // The sign is stripped only to check that the rest is all digits: "+42" checks "42", "-7" checks
  // "7", and "--7" checks "-7" and fails.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a "-" but no "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  // An out-of-range value such as twenty nines makes from_chars report an error, so it gives none.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

void on_tray_menu_event(const AppHandle& app, const std::string& id) {
  const std::string_view chosen = id;
  // Navigation ids are checked first, so an id listed in tray_nav_routes wins over any later rule.
  for (const auto& [nav_id, route] : tray_nav_routes()) {
    if (chosen == nav_id) return navigate_to(app, route);
  }
  if (is_one_of(chosen, {"open:left", "open:right", "tools:install"})) {
    return navigate_to(app, kControlCentre);
  }
  if (is_one_of(chosen, {"nav:settings", "tools:events", "help:about"})) {
    return navigate_to(app, kSettingsRoute);
  }
  if (chosen == "tools:doctor") return navigate_to(app, kDoctorRoute);
  if (chosen == "quit") return app.exit(0);
  // substr(5) drops "lang:", passing "tr" or "en".
  if (chosen == "lang:tr" || chosen == "lang:en") return apply_ui_language(app, chosen.substr(5));
  if (chosen.starts_with("svc:")) {
    // "svc:nginx:start" becomes "nginx:start"; an id that does not parse still returns here,
    // starting nothing.
    if (const auto command = parse_service_command(chosen.substr(4))) {
      start_tray_action(app, command->first, command->second, false);
    }
    return;
  }
  if (chosen == "stop-and-quit") {
    return start_tray_action(app, ServiceTarget::All, ServiceAction::Stop, true);
  }
  if (chosen.starts_with("file:")) {
    AppState* state = app.try_state<AppState>();
    if (state == nullptr) return;
    // Unknown targets and a missing PHP give none, and a path that does not exist is skipped
    // inside open_existing_path.
    if (const auto path = tray_file_target(*state, chosen.substr(5)))
      open_existing_path(app, *path);
    return;
  }
  if (chosen.starts_with("project:")) {
    // Non-numeric or out-of-range text after "project:" opens nothing.
    if (const auto project_id = parse_project_id(chosen.substr(8))) {
      open_project_site(app, *project_id);
    }
    return;
  }
  if (chosen == "localhost") return open_localhost_page(app);
  if (chosen == "phpmyadmin") {
    if (AppState* state = app.try_state<AppState>()) (void)open_phpmyadmin_page(app, *state);
    return;
  }
  if (chosen == "folder:home") return open_app_folder(app, "home");
  if (chosen == "folder:logs") return open_app_folder(app, "logs");
  if (chosen == "folder:appData") return open_app_folder(app, "appData");
  if (chosen == "folder:site") {
    if (AppState* state = app.try_state<AppState>()) {
      open_existing_path(app, welcome_site_dir(state->paths.home));
    }
    return;
  }
  if (chosen == "help:website") {
    (void)open_website(app);
    return;
  }
  if (chosen == "autostart") return toggle_autostart(app);
  if (chosen == "refresh") {
    // Not waited for; a thread the system refuses leaves the refresh to the next period.
    (void)platform::start_detached_thread([app] { refresh_tray_once(app); });
  }
}

void open_existing_path(const AppHandle& app, const fs::path& path) {
  std::error_code ec;
  // A failed existence check sets ec instead of throwing and counts as missing.
  if (!fs::exists(path, ec)) return;
  // The path itself, not a text of it: a name that is no valid UTF-8 still opens its own file.
  (void)app.open_path(path);
}

void open_app_folder(const AppHandle& app, std::string_view name) {
  if (AppState* state = app.try_state<AppState>()) (void)open_known_dir(app, *state, name);
}

platform::ShellStatus open_website(const AppHandle& app) {
  return app.open_url(std::string(kWebsiteUrl));
}

Result<Project> load_project_locked(AppState& state, std::int64_t id) {
  // TRY returns the lock's error early; otherwise the row is loaded while the lock is held.
  auto db = TRY(db_lock(state));
  return load_project(*db, id);
}

}  // namespace velnar
