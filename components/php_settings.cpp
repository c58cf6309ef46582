/*
 * Reads and writes the PHP settings record as JSON and checks its values. parse_php_settings
 * parses the stored text, rejects a known top-level key given twice, and hands the value to
 * read_settings. The command-argument reader uses read_settings as well, so both paths apply the
 * same field rules. php_settings_to_json writes the seven keys in the enum's order,
 * serialize_php_settings dumps them compactly, and load and store pass that text through the
 * settings store. The format checks and validate_php_settings stand apart, and reading never calls
 * them.
 */
#include "components/php_settings.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "app/state.hpp"
#include "platform/json.hpp"

namespace velnar {

namespace {

// Missing keys keep their defaults, unknown keys are skipped; a field that is present must read.
ArgResult<PhpSettings> read_settings(const nlohmann::json& value) {
  using enum PhpSettingsField;
  const auto record =
      TRY_READ(RecordReader::open(value, "PhpSettings", RecordReader::FieldNote::After));
  // Reading starts from the defaults, so any key the text lacks keeps its default value.
  PhpSettings s = default_php_settings();
  // field_or is given the field's current value as its fallback, so an absent key leaves it
  // unchanged, while a present key of the wrong type returns the reader's error.
  auto read = [&record]<class T>(PhpSettingsField field, T& out) -> ArgResult<void> {
    out = TRY_READ(record.field_or(enum_text(field), std::move(out)));
    return {};
  };
  // Each read stops at its first failure, so when several fields are wrong, the error names the
  // earliest of them in this order.
  TRY_READ(read(MemoryLimit, s.memory_limit));
  TRY_READ(read(UploadMaxFilesize, s.upload_max_filesize));
  TRY_READ(read(MaxExecutionTime, s.max_execution_time));
  TRY_READ(read(DisplayErrors, s.display_errors));
  TRY_READ(read(Timezone, s.timezone));
  TRY_READ(read(DisabledExtensions, s.disabled_extensions));
  TRY_READ(read(ExtraExtensions, s.extra_extensions));
  return s;
}

}  // namespace

PhpSettings default_php_settings() {
  return PhpSettings{};
}

PhpSettingsField php_settings_field(std::string_view key) {
  // parse_php_settings relies on this mapping to tell a repeated field from a repeated unknown
  // key.
  return enum_from_text<PhpSettingsField>(key).value_or(PhpSettingsField::Skip);
}

std::string_view php_settings_expecting() {
  return "struct PhpSettings";
}

Result<PhpSettings> parse_php_settings(std::string_view text) {
  const auto document = platform::parse_json(text);
  if (!document) return fail(AppError::invalid_input(document.error()));
  // The value keeps the last of two equal keys; one of the seven given twice is an error instead.
  // Other keys are skipped, so they may repeat.
  for (const platform::RepeatedKey& repeat : document->repeated) {
    // Only repeats with an empty path are checked. {"timezone":"A","timezone":"B"} fails with
    // duplicate field `timezone`, while {"x":1,"x":2} is read normally.
    if (repeat.path.empty() && php_settings_field(repeat.key) != PhpSettingsField::Skip) {
      return fail(AppError::invalid_input(fmt::format("duplicate field `{}`", repeat.key)));
    }
  }
  auto settings = read_settings(*document->value);
  if (!settings) return fail(AppError::invalid_input(std::move(settings).error()));
  return std::move(*settings);
}

// This is read_settings without the duplicate-key check, because the parsed value no longer
// records repeats.
ArgResult<PhpSettings> JsonArg<PhpSettings>::read(const nlohmann::json& value) {
  return read_settings(value);
}

nlohmann::ordered_json php_settings_to_json(const PhpSettings& s) {
  using enum PhpSettingsField;
  // ordered_json keeps insertion order, so the keys come out in the order assigned below, which
  // matches EnumTexts.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out[enum_text(MemoryLimit)] = s.memory_limit;
  out[enum_text(UploadMaxFilesize)] = s.upload_max_filesize;
  out[enum_text(MaxExecutionTime)] = s.max_execution_time;
  out[enum_text(DisplayErrors)] = s.display_errors;
  out[enum_text(Timezone)] = s.timezone;
  out[enum_text(DisabledExtensions)] = s.disabled_extensions;
  out[enum_text(ExtraExtensions)] = s.extra_extensions;
  return out;
}

void serialize_php_settings(const PhpSettings& settings, std::string& out) {
  // Strings were read as valid UTF-8, but a record built in code may hold anything: replace rather
  // than throw, so storing never fails.
  out += platform::dump_json(php_settings_to_json(settings));
}

PhpSettings load_php_settings(AppState& state) {
  const auto stored = get_setting(state, settings_key::kPhpSettings);
  // An absent setting is not an error here; it simply gives the defaults.
  if (!stored) return default_php_settings();
  // A damaged record is not repaired here: it stays as it is until the user saves new settings.
  auto read = parse_php_settings(*stored);
  return read ? std::move(*read) : default_php_settings();
}

Status store_php_settings(AppState& state, const PhpSettings& settings) {
  std::string text;
  serialize_php_settings(settings, text);
  // Whatever error store_setting returns is passed on unchanged.
  return store_setting(state, settings_key::kPhpSettings, text);
}

bool php_size_valid(std::string_view size) {
  // "-1" is the only form without a unit. Otherwise at least one digit must come before the unit,
  // so "M" fails on length and "512m" fails on its lower-case unit.
  if (size == "-1") return true;
  if (size.size() < 2) return false;
  const char unit = size.back();
  if (unit != 'G' && unit != 'K' && unit != 'M') return false;
  // Every character except the last must be a digit, so "1.5G" fails on the dot. The number of
  // digits has no limit.
  for (std::size_t i = 0; i + 1 < size.size(); ++i) {
    if (size[i] < '0' || size[i] > '9') return false;
  }
  return true;
}

bool php_timezone_valid(std::string_view timezone) {
  // Only the length and the characters are checked, so a zone that does not exist, such as
  // "Mars/Base", still passes.
  if (timezone.empty() || timezone.size() > 64) return false;
  for (const char c : timezone) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '/' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

bool php_extension_name_valid(std::string_view name) {
  // Only lower case is allowed, which is the form php_extension_name gives to listed names.
  if (name.empty() || name.size() > 32) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

AppError invalid_extension_name() {
  return AppError::invalid_input("geçersiz eklenti adı");
}

Status validate_php_settings(const PhpSettings& settings) {
  if (!php_size_valid(settings.memory_limit) || !php_size_valid(settings.upload_max_filesize)) {
    return fail(AppError::invalid_input("boyut 512M, 1G veya -1 biçiminde olmalı"));
  }
  if (!php_timezone_valid(settings.timezone)) {
    return fail(AppError::invalid_input("geçersiz saat dilimi"));
  }
  // Both bounds are inclusive: 1 and 3600 pass, while 0 and 3601 fail.
  if (settings.max_execution_time < kMinExecutionTime ||
      settings.max_execution_time > kMaxExecutionTime) {
    return fail(AppError::invalid_input("çalışma süresi 1–3600 saniye olmalı"));
  }
  // An empty list passes. Names repeated within a list are not rejected here.
  for (const auto* list : {&settings.disabled_extensions, &settings.extra_extensions}) {
    for (const std::string& name : *list) {
      if (!php_extension_name_valid(name)) return fail(invalid_extension_name());
    }
  }
  return ok();
}

}  // namespace velnar
