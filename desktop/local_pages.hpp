#pragma once
// The local root site and phpMyAdmin opened in the user's browser, through the shell's opener.

#include "app/error.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

struct AppState;

// Opens http://localhost[:port]/ with the web server's port (80 when it cannot be read). Never
// fails: an opener failure is dropped.
void open_localhost_page(const platform::AppHandle& app);

// Opens http://localhost[:port]/phpmyadmin/ with the web server's port. NotInstalled "phpMyAdmin"
// when apps/phpmyadmin is not a folder; NotRunning "Nginx" when the port cannot be read or none
// of our processes listens on it; Internal with the opener's text when the opener fails.
[[nodiscard]] Status open_phpmyadmin_page(const platform::AppHandle& app, AppState& state);

}  // namespace velnar
