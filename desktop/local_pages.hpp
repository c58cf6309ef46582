#pragma once
// Addresses and folders through the desktop shell: the local root site and phpMyAdmin opened in
// the user's browser, outside addresses that pass the allow-list, and the folder picker.

#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace velnar::platform {
class AppHandle;
}

namespace velnar {

struct AppState;

// Microsoft's x64 runtime redistributable, which the Windows form points users to.
inline constexpr std::string_view kVcRedistUrl = "https://aka.ms/vs/17/release/vc_redist.x64.exe";

// Opens http://localhost[:port]/ with the web server's port (80 when it cannot be read). Never
// fails: an opener failure is dropped.
void open_localhost_page(const platform::AppHandle& app);

// Opens http://localhost[:port]/phpmyadmin/ with the web server's port. NotInstalled "phpMyAdmin"
// when apps/phpmyadmin is not a folder; NotRunning "Nginx" when the port cannot be read or none
// of our processes listens on it; an opener failure as opener_error (app/opener_error.hpp).
[[nodiscard]] Status open_phpmyadmin_page(const platform::AppHandle& app, AppState& state);

// The outside addresses the interface may open, compared byte for byte as given: the website's
// root, anything below "{root}/", and the redistributable's download.
bool is_allowed_url(std::string_view url);

// Opens an allowed address unchanged. InvalidInput "izin verilmeyen adres" for any other (nothing
// is opened); an opener failure as opener_error.
[[nodiscard]] Status open_allowed_url(const platform::AppHandle& app, const std::string& url);

// Shows the system's folder dialog and waits for the user: the chosen folder's full path, or none
// when the dialog was cancelled or the choice has no UTF-8 text.
std::optional<std::string> pick_folder_blocking(const platform::AppHandle& app);

}  // namespace velnar
