#pragma once
// The PHP settings the user edits once for every installed PHP version: their defaults, their JSON
// form (the stored setting and the command argument alike) and the value rules that the settings
// command enforces and the php.ini writer falls back on.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/json_reader.hpp"

namespace velnar {

struct AppState;

struct PhpSettings {
  std::string memory_limit = "512M";
  std::string upload_max_filesize = "128M";
  std::uint32_t max_execution_time = 300;
  bool display_errors = true;
  std::string timezone = "Europe/Istanbul";
  std::vector<std::string> disabled_extensions;  // default extensions switched off
  std::vector<std::string> extra_extensions;     // switched on beyond the defaults

  friend bool operator==(const PhpSettings&, const PhpSettings&) = default;
};

// A fresh record holding the defaults.
PhpSettings default_php_settings();

// The field a JSON key names (exact, case-sensitive); Skip for any other key.
enum class PhpSettingsField : std::uint8_t {
  MemoryLimit,
  UploadMaxFilesize,
  MaxExecutionTime,
  DisplayErrors,
  Timezone,
  DisabledExtensions,
  ExtraExtensions,
  Skip,
};
// The keys, also in the order of the stored form.
template <>
struct EnumTexts<PhpSettingsField> {
  static constexpr EnumText<PhpSettingsField> values[] = {
      {"memoryLimit", PhpSettingsField::MemoryLimit},
      {"uploadMaxFilesize", PhpSettingsField::UploadMaxFilesize},
      {"maxExecutionTime", PhpSettingsField::MaxExecutionTime},
      {"displayErrors", PhpSettingsField::DisplayErrors},
      {"timezone", PhpSettingsField::Timezone},
      {"disabledExtensions", PhpSettingsField::DisabledExtensions},
      {"extraExtensions", PhpSettingsField::ExtraExtensions}};
};
PhpSettingsField php_settings_field(std::string_view key);

// What the reader names as expected when the value is not a settings object.
std::string_view php_settings_expecting();

// Reads a whole JSON text (the stored form): one object, white space only after it, no key given
// twice, each known key of its field's type; unknown keys are skipped and missing keys keep their
// defaults. The error is InvalidInput carrying the reader's message.
[[nodiscard]] Result<PhpSettings> parse_php_settings(std::string_view text);
// The same rules for a value that is already parsed (a command argument), failing with the
// reader's text. A duplicate key cannot be seen here any more: the parser that built the value
// decides about it.
template <>
struct JsonArg<PhpSettings> {
  static ArgResult<PhpSettings> read(const nlohmann::json& value);
};

// Appends the compact stored form: the seven keys in fixed order, no white space.
void serialize_php_settings(const PhpSettings& settings, std::string& out);
// The same object as a JSON value, for replies that embed it.
nlohmann::ordered_json php_settings_to_json(const PhpSettings& settings);

// The record stored under php.settings; the defaults when the setting is absent or cannot be read
// (the stored text is left as it is). Never fails; the caller must not hold the database lock.
PhpSettings load_php_settings(AppState& state);
// Stores the record's compact form under php.settings. Unlike most setting writes this one is
// checked: a command must not report new PHP settings as applied when they were never stored.
// Internal for a poisoned database lock, Db when the write fails (a database busy past its
// timeout, for one).
[[nodiscard]] Status store_php_settings(AppState& state, const PhpSettings& settings);

// The execution time limits a record may hold, in seconds.
inline constexpr std::uint32_t kMinExecutionTime = 1;
inline constexpr std::uint32_t kMaxExecutionTime = 3600;

// "-1", or ASCII digits followed by one upper-case unit G, K or M ("512M", "0M", "1G").
bool php_size_valid(std::string_view size);
// 1 to 64 bytes of ASCII letters, digits and + - / _ ("Europe/Istanbul", "Etc/GMT+3").
bool php_timezone_valid(std::string_view timezone);
// 1 to 32 bytes of lower-case ASCII letters, digits and underscores ("pdo_mysql").
bool php_extension_name_valid(std::string_view name);

// InvalidInput "geçersiz eklenti adı".
AppError invalid_extension_name();

// The rules a record must pass before it is stored, in this order; the first that fails is the
// InvalidInput with its sentence:
//  - memoryLimit, then uploadMaxFilesize, by php_size_valid: "boyut 512M, 1G veya -1 biçiminde
//    olmalı";
//  - timezone by php_timezone_valid: "geçersiz saat dilimi";
//  - maxExecutionTime from 1 to 3600: "çalışma süresi 1–3600 saniye olmalı";
//  - every disabled, then every extra extension name: invalid_extension_name().
// displayErrors has no rule.
[[nodiscard]] Status validate_php_settings(const PhpSettings& settings);

}  // namespace velnar
