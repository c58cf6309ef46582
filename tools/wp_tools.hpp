#pragma once
// A WordPress project's tools through WP-CLI: a search and replace over every table of its
// database with the output streamed to the interface, the debug switch in wp-config.php, and
// whether WP_DEBUG is on. Each runs with the project's PHP and the system's own WP-CLI.

#include <cstdint>
#include <string_view>

#include "app/error.hpp"
#include "app/state.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

// InvalidInput "aranacak metin boş olamaz" when `from` is only white space; both texts go to WP-CLI
// as given. WP-CLI's exit code, whatever it is.
[[nodiscard]] Result<std::int32_t> wp_search_replace_blocking(AppState& state,
                                                              const platform::AppHandle& app,
                                                              std::int64_t id,
                                                              std::string_view from,
                                                              std::string_view to, bool dry_run,
                                                              std::string_view task_id);

// WP_DEBUG and WP_DEBUG_LOG set to the switch, WP_DEBUG_DISPLAY to false, in that order; the first
// failure ends it.
[[nodiscard]] Status set_wp_debug_blocking(AppState& state, std::int64_t id, bool enabled);

// Whether WP-CLI reads WP_DEBUG as "true" or "1"; any failure of the run reads as off.
[[nodiscard]] Result<bool> wp_debug_status_blocking(AppState& state, std::int64_t id);

}  // namespace velnar
