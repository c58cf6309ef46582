#include "desktop/local_pages.hpp"

#include <filesystem>

#include "app/paths.hpp"
#include "app/service_rows.hpp"
#include "app/state.hpp"
#include "platform/app_handle.hpp"
#include "services/ports.hpp"

namespace velnar {

void open_localhost_page(const platform::AppHandle& app) {
  std::uint16_t port = 80;
  if (AppState* state = app.try_state<AppState>()) {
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
  if (!port || !port_held_by_app(state, *port)) return fail(AppError::not_running("Nginx"));
  if (auto opened = app.open_url(phpmyadmin_url(*port)); !opened) {
    return fail(AppError::internal(opened.error().message));
  }
  return ok();
}

}  // namespace velnar
