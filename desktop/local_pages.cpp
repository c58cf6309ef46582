/*
 * Opens local pages, allow-listed outside addresses and the folder picker through the AppHandle's
 * shell. phpMyAdmin is checked for both its folder and a web server of ours listening before its
 * address opens, while the localhost page opens with no checks.
 */
#include "desktop/local_pages.hpp"

#include <filesystem>

#include "app/opener_error.hpp"
#include "app/paths.hpp"
#include "app/service_rows.hpp"
#include "app/state.hpp"
#include "app/text.hpp"
#include "desktop/tray_labels.hpp"
#include "platform/app_handle.hpp"
#include "services/ports.hpp"

namespace velnar {

void open_localhost_page(const platform::AppHandle& app) {
  std::uint16_t port = 80;
  if (AppState* state = app.try_state<AppState>()) {
    // Port 80 is used both when no AppState is managed and when the web server's port cannot be
    // read.
    port = service_port(*state, ServiceId::Nginx).value_or(80);
  }
  (void)app.open_url(localhost_url(port));
}

Status open_phpmyadmin_page(const platform::AppHandle& app, AppState& state) {
  std::error_code ec;
  if (!std::filesystem::is_directory(phpmyadmin_dir(state.paths.home), ec)) {
    return fail(AppError::not_installed("phpMyAdmin"));
  }
  const auto port = service_port(state, ServiceId::Nginx);
  // A port held by another program would open a page that is not ours, so the port must belong to
  // one of our processes.
  if (!port || !port_held_by_app(state, *port)) return fail(AppError::not_running("Nginx"));
  const std::string url = phpmyadmin_url(*port);
  return opened_or_error(app.open_url(url), OpenedThing::Address, url);
}

bool is_allowed_url(std::string_view url) {
  if (url == kWebsiteUrl || url == kVcRedistUrl) return true;
  // With root R, "R/x" passes, while "Rx" fails because the byte after the root must be '/'.
  return url.starts_with(kWebsiteUrl) && url.substr(kWebsiteUrl.size()).starts_with('/');
}

Status open_allowed_url(const platform::AppHandle& app, const std::string& url) {
  if (!is_allowed_url(url)) return fail(AppError::invalid_input("izin verilmeyen adres"));
  return opened_or_error(app.open_url(url), OpenedThing::Address, url);
}

std::optional<std::string> pick_folder_blocking(const platform::AppHandle& app) {
  const auto chosen = app.pick_folder();
  if (!chosen) return std::nullopt;
  std::string text = chosen->string();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace velnar
