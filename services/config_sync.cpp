#include "services/config_sync.hpp"

#include <filesystem>

#include "app/lib.hpp"
#include "app/settings.hpp"

namespace velnar {

std::optional<std::string> phpmyadmin_secret(AppState& state) {
  std::error_code ec;
  if (!std::filesystem::is_directory(phpmyadmin_dir(state.paths.home), ec)) return std::nullopt;
  if (auto stored = get_setting(state, settings_key::kPhpMyAdminSecret);
      stored && stored->size() == 32) {
    return stored;
  }
  std::string secret = random_hex(16);
  set_setting(state, settings_key::kPhpMyAdminSecret, secret);
  return secret;
}

}  // namespace velnar
