#pragma once
// One-click login to a WordPress project's administration: a must-use plug-in placed in the
// project, a fresh single-use token beside it, and the site's login page opened in the browser
// with the token in its address. The plug-in logs the browser in as the site's first
// administrator when the token matches, is at most two minutes old, and has not been used.
//
// The token file lies inside the served web root, so it holds only the token's SHA-256: fetching
// the file hands out nothing that logs in.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/state.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

// The plug-in's PHP text (wp-content/mu-plugins/velnar-login.php).
std::string_view wp_login_plugin();

// The project's address without its trailing slashes, then the login page with the token.
std::string wp_login_address(std::string_view project_url, std::string_view token);

// wp_login: writes the plug-in and the token's hash, then opens the login address.
[[nodiscard]] Status wp_login_blocking(AppState& state, const platform::AppHandle& app,
                                       std::int64_t id);

}  // namespace velnar
