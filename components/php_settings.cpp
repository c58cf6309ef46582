#include "components/php_settings.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "app/settings.hpp"
#include "app/state.hpp"

namespace velnar {

namespace {

struct FieldName {
  std::string_view name;
  PhpSettingsField field;
};

// Also the order of the stored form.
constexpr std::array<FieldName, 7> kFields = {{
    {"memoryLimit", PhpSettingsField::MemoryLimit},
    {"uploadMaxFilesize", PhpSettingsField::UploadMaxFilesize},
    {"maxExecutionTime", PhpSettingsField::MaxExecutionTime},
    {"displayErrors", PhpSettingsField::DisplayErrors},
    {"timezone", PhpSettingsField::Timezone},
    {"disabledExtensions", PhpSettingsField::DisabledExtensions},
    {"extraExtensions", PhpSettingsField::ExtraExtensions},
}};

template <class Json>
std::string describe(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.dump());
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

AppError reader_error(std::string message) {
  return AppError::invalid_input(std::move(message));
}

template <class Json>
Status read_text(const Json& value, std::string_view key, std::string& out) {
  if (!value.is_string()) {
    return fail(reader_error(
        fmt::format("invalid type: {}, expected a string (field `{}`)", describe(value), key)));
  }
  out = value.template get<std::string>();
  return ok();
}

template <class Json>
Status read_list(const Json& value, std::string_view key, std::vector<std::string>& out) {
  if (!value.is_array()) {
    return fail(reader_error(
        fmt::format("invalid type: {}, expected a sequence (field `{}`)", describe(value), key)));
  }
  std::vector<std::string> items;
  for (const auto& item : value) {
    std::string text;
    TRY(read_text(item, key, text));
    items.push_back(std::move(text));
  }
  out = std::move(items);
  return ok();
}

template <class Json>
Result<PhpSettings> read_settings(const Json& value) {
  if (!value.is_object()) {
    return fail(reader_error(
        fmt::format("invalid type: {}, expected {}", describe(value), php_settings_expecting())));
  }
  PhpSettings settings = default_php_settings();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const Json& field = it.value();
    switch (php_settings_field(key)) {
      case PhpSettingsField::MemoryLimit:
        TRY(read_text(field, key, settings.memory_limit));
        break;
      case PhpSettingsField::UploadMaxFilesize:
        TRY(read_text(field, key, settings.upload_max_filesize));
        break;
      case PhpSettingsField::MaxExecutionTime:
        // Only a whole number without sign fits; the parser reads -5 as signed and 3e2 as float.
        if (!field.is_number_unsigned() ||
            field.template get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
          return fail(reader_error(
              fmt::format("invalid value: {}, expected u32 (field `{}`)", describe(field), key)));
        }
        settings.max_execution_time =
            static_cast<std::uint32_t>(field.template get<std::uint64_t>());
        break;
      case PhpSettingsField::DisplayErrors:
        if (!field.is_boolean()) {
          return fail(reader_error(fmt::format("invalid type: {}, expected a boolean (field `{}`)",
                                               describe(field), key)));
        }
        settings.display_errors = field.template get<bool>();
        break;
      case PhpSettingsField::Timezone:
        TRY(read_text(field, key, settings.timezone));
        break;
      case PhpSettingsField::DisabledExtensions:
        TRY(read_list(field, key, settings.disabled_extensions));
        break;
      case PhpSettingsField::ExtraExtensions:
        TRY(read_list(field, key, settings.extra_extensions));
        break;
      case PhpSettingsField::Skip:
        break;
    }
  }
  return settings;
}

}  // namespace

PhpSettings default_php_settings() {
  return PhpSettings{};
}

PhpSettingsField php_settings_field(std::string_view key) {
  for (const FieldName& f : kFields) {
    if (f.name == key) return f.field;
  }
  return PhpSettingsField::Skip;
}

std::string_view php_settings_expecting() {
  return "struct PhpSettings";
}

Result<PhpSettings> parse_php_settings(std::string_view text) {
  // The DOM keeps the last of two equal keys; a duplicate must be an error instead, so the keys of
  // the top-level object are watched while parsing (depth 1; values of skipped keys are deeper).
  std::set<std::string> seen;
  std::string duplicate;
  const nlohmann::json::parser_callback_t watch =
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && duplicate.empty()) {
          std::string key = parsed.get<std::string>();
          if (php_settings_field(key) != PhpSettingsField::Skip && !seen.insert(key).second) {
            duplicate = std::move(key);
          }
        }
        return true;
      };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end(), watch);
  } catch (const nlohmann::json::exception& e) {
    return fail(reader_error(e.what()));
  }
  if (!duplicate.empty()) return fail(reader_error(fmt::format("duplicate field `{}`", duplicate)));
  return read_settings(value);
}

Result<PhpSettings> php_settings_from_json(const nlohmann::json& value) {
  return read_settings(value);
}
Result<PhpSettings> php_settings_from_json(const nlohmann::ordered_json& value) {
  return read_settings(value);
}

nlohmann::ordered_json php_settings_to_json(const PhpSettings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["memoryLimit"] = s.memory_limit;
  out["uploadMaxFilesize"] = s.upload_max_filesize;
  out["maxExecutionTime"] = s.max_execution_time;
  out["displayErrors"] = s.display_errors;
  out["timezone"] = s.timezone;
  out["disabledExtensions"] = s.disabled_extensions;
  out["extraExtensions"] = s.extra_extensions;
  return out;
}

void serialize_php_settings(const PhpSettings& settings, std::string& out) {
  // Strings were read as valid UTF-8, but a record built in code may hold anything: replace rather
  // than throw, so storing never fails.
  out +=
      php_settings_to_json(settings).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PhpSettings load_php_settings(AppState& state) {
  const auto stored = get_setting(state, settings_key::kPhpSettings);
  if (!stored) return default_php_settings();
  // A damaged record is not repaired here: it stays as it is until the user saves new settings.
  auto read = parse_php_settings(*stored);
  return read ? std::move(*read) : default_php_settings();
}

void store_php_settings(AppState& state, const PhpSettings& settings) {
  std::string text;
  serialize_php_settings(settings, text);
  set_setting(state, settings_key::kPhpSettings, text);
}

bool php_size_valid(std::string_view size) {
  if (size == "-1") return true;
  if (size.size() < 2) return false;
  const char unit = size.back();
  if (unit != 'G' && unit != 'K' && unit != 'M') return false;
  for (std::size_t i = 0; i + 1 < size.size(); ++i) {
    if (size[i] < '0' || size[i] > '9') return false;
  }
  return true;
}

bool php_timezone_valid(std::string_view timezone) {
  if (timezone.empty() || timezone.size() > 64) return false;
  for (const char c : timezone) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '/' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

bool php_extension_name_valid(std::string_view name) {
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
  if (settings.max_execution_time < kMinExecutionTime ||
      settings.max_execution_time > kMaxExecutionTime) {
    return fail(AppError::invalid_input("çalışma süresi 1–3600 saniye olmalı"));
  }
  for (const auto* list : {&settings.disabled_extensions, &settings.extra_extensions}) {
    for (const std::string& name : *list) {
      if (!php_extension_name_valid(name)) return fail(invalid_extension_name());
    }
  }
  return ok();
}

}  // namespace velnar
