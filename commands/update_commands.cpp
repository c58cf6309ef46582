/*
 * Builds the updater's source once and hands it to the check and install commands. The cached
 * value is a Result, so a failure to build it is cached too. Every later check or install then
 * fails with that same error without retrying.
 */
#include "commands/update_commands.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "desktop/update_install.hpp"
#include "platform/fd.hpp"
#include "ui/native/app_context.hpp"

namespace velnar {

namespace {

#ifdef VELNAR_TEST_BUILD
constexpr const char* kTestUpdaterVariable = "VELNAR_TEST_UPDATER";

Result<UpdaterSource> test_source(const char* file) {
  auto failed = [&](std::string_view why) {
    return fail(AppError::download(fmt::format("{} {}: {}", kTestUpdaterVariable, file, why)));
  };
  auto text = platform::read_file(file);
  if (!text) return failed(text.error().message());
  // Parsing without exceptions turns bad JSON into a discarded value, which fails the is_object
  // check below instead of throwing.
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("endpoint") || !json["endpoint"].is_string() ||
      !json.contains("pubkey") || !json["pubkey"].is_string()) {
    return failed("needs the texts endpoint and pubkey");
  }
  UpdaterSource source{json["endpoint"].get<std::string>(), json["pubkey"].get<std::string>(),
                       std::nullopt, std::nullopt};
  // caFile and program are optional; a missing or non-string value leaves them empty.
  if (const auto it = json.find("caFile"); it != json.end() && it->is_string()) {
    source.ca_file = it->get<std::string>();
  }
  if (const auto it = json.find("program"); it != json.end() && it->is_string()) {
    source.program = it->get<std::string>();
  }
  return source;
}
#endif

Result<UpdaterSource> built_source() {
#ifdef VELNAR_TEST_BUILD
  // An unset or empty variable falls back to the built-in configuration.
  if (const char* file = std::getenv(kTestUpdaterVariable); file != nullptr && file[0] != '\0') {
    return test_source(file);
  }
#endif
  const UpdaterConfig config = build_app_context().updater;
  // Only the first configured endpoint is used; with none configured, the endpoint is an empty
  // string.
  return UpdaterSource{config.endpoints.empty() ? std::string() : config.endpoints.front(),
                       config.pubkey, std::nullopt, std::nullopt};
}

}  // namespace

const Result<UpdaterSource>& updater_source() {
  static const Result<UpdaterSource> source = built_source();
  return source;
}

nlohmann::ordered_json update_status_command(const CommandContext& context) {
  return update_status(context.app);
}

Result<nlohmann::ordered_json> check_update_command(const CommandContext& context) {
  const auto& source = updater_source();
  if (!source) return fail(source.error());
  return check_update(context.app, *source);
}

Status install_update_command(const CommandContext& context) {
  const auto& source = updater_source();
  if (!source) return fail(source.error());
  return install_update(context.app, *source,
                        [&](const platform::AppHandle& app, const UpdateRecord& record,
                            std::string_view package) {
                          return install_package(app, *source, record, package);
                        });
}

}  // namespace velnar
