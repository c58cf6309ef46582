#pragma once
// The commands of components and runtimes: installing packages, the runtime list, the default
// PHP, removing a runtime, and the PHP settings. The work is in services/runtime_changes.hpp and
// the components' views; these bodies get the state from the table and hand on what the interface
// sends.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/error.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"
#include "commands/json_args.hpp"
#include "components/manifest.hpp"
#include "components/php_settings.hpp"

namespace velnar {

template <>
struct ChoiceTexts<PackageKind> {
  static constexpr std::array values = {
      std::pair{std::string_view("cacert"), PackageKind::Cacert},
      std::pair{std::string_view("nginx"), PackageKind::Nginx},
      std::pair{std::string_view("php"), PackageKind::Php},
      std::pair{std::string_view("mariadb"), PackageKind::Mariadb},
      std::pair{std::string_view("composer"), PackageKind::Composer},
      std::pair{std::string_view("wpcli"), PackageKind::Wpcli},
      std::pair{std::string_view("phpmyadmin"), PackageKind::Phpmyadmin},
      std::pair{std::string_view("node"), PackageKind::Node},
  };
};

// A PhpSettings argument by the record's own JSON rules: missing keys take the defaults (the
// argument replaces the whole stored record), unknown keys are skipped, a value of the wrong type
// is refused with the reader's text ("... expected struct PhpSettings" for a non-object).
template <>
struct JsonArg<PhpSettings> {
  static ArgResult<PhpSettings> read(const nlohmann::json& value);
};

// install_package: the manifest's package of that kind and version, with progress events.
[[nodiscard]] Status install_package(const CommandContext& context, AppState& state,
                                     PackageKind kind, const std::string& version);
// install_components: every default package, then the shims; the number newly installed.
[[nodiscard]] Result<std::uint32_t> install_components(const CommandContext& context,
                                                       AppState& state);
// set_active_php: the version becomes the default PHP and the configuration follows.
[[nodiscard]] Status set_active_php(AppState& state, const std::string& version);
// remove_runtime: deletes a PHP or Node build that nothing uses.
[[nodiscard]] Status remove_runtime(AppState& state, const std::string& kind,
                                    const std::string& version);
// set_php_settings: validates the record (nothing is stored when a rule fails), stores it and
// applies it to the running workers.
[[nodiscard]] Status set_php_settings(AppState& state, const PhpSettings& settings);

}  // namespace velnar
