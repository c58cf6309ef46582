#include "app/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/clip.hpp"
#include "platform/json.hpp"

namespace velnar {

namespace {

using Json = nlohmann::json;

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // A whole number still reads as a floating-point one: 5.0, not 5.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json(value), expected);
}

// An unsigned integer of at most `max`; negative integers are out of range, other types wrong.
ArgResult<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max,
                                       std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= max) return number;
    return std::unexpected(invalid_value(value, expected));
  }
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, expected));
  return std::unexpected(invalid_type_text(value, expected));
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_texts(std::span<const std::string_view> texts) {
  if (texts.empty()) return "no value";
  if (texts.size() == 1) return fmt::format("`{}`", texts[0]);
  if (texts.size() == 2) return fmt::format("`{}` or `{}`", texts[0], texts[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", texts[i]);
  }
  return out;
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return fmt::format(
          "string {}",
          platform::dump_json(Json(platform::clip_text(value.get_ref<const std::string&>()))));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "invalid JSON";
}

bool json_is_null(const Json& value) {
  return value.is_null();
}

std::optional<std::span<const Json>> json_elements(const Json& value) {
  const auto* array = value.get_ptr<const Json::array_t*>();
  if (array == nullptr) return std::nullopt;
  return std::span<const Json>(array->data(), array->size());
}

const Json& json_element(std::span<const Json> elements, std::size_t index) {
  return elements[index];
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

ArgResult<std::int64_t> JsonArg<std::int64_t>::read(const Json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <=
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return value.get<std::int64_t>();
    }
    return std::unexpected(invalid_value(value, "i64"));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(invalid_type_text(value, "i64"));
}

ArgResult<std::uint16_t> JsonArg<std::uint16_t>::read(const Json& value) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!number) return std::unexpected(std::move(number).error());
  return static_cast<std::uint16_t>(*number);
}

ArgResult<std::uint32_t> JsonArg<std::uint32_t>::read(const Json& value) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return std::unexpected(std::move(number).error());
  return static_cast<std::uint32_t>(*number);
}

ArgResult<std::uint64_t> JsonArg<std::uint64_t>::read(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

ArgResult<bool> JsonArg<bool>::read(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type_text(value, "a boolean"));
}

ArgResult<std::string> JsonArg<std::string>::read(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type_text(value, "a string"));
}

ArgResult<std::filesystem::path> JsonArg<std::filesystem::path>::read(const Json& value) {
  if (value.is_string()) return std::filesystem::path(value.get<std::string>());
  return std::unexpected(invalid_type_text(value, "path string"));
}

ArgResult<std::size_t> read_enum_index(const Json& value, std::span<const std::string_view> texts) {
  if (!value.is_string()) return std::unexpected(invalid_type_text(value, expected_texts(texts)));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", platform::clip_text(text),
                                     expected_texts(texts)));
}

ArgResult<RecordReader> RecordReader::open(const Json& value, std::string_view type_name,
                                           FieldNote note) {
  if (!value.is_object()) {
    return std::unexpected(invalid_type_text(value, fmt::format("struct {}", type_name)));
  }
  return RecordReader(&value, type_name, {}, note);
}

ArgResult<RecordReader> RecordReader::open(const Json& value, std::string_view type_name,
                                           std::span<const std::string_view> fields,
                                           FieldNote note) {
  if (value.is_array() && value.size() > fields.size()) {
    return std::unexpected(
        fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  }
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected(invalid_type_text(value, fmt::format("struct {}", type_name)));
  }
  return RecordReader(&value, type_name, fields, note);
}

ArgResult<const Json*> RecordReader::lookup(std::string_view key) const {
  if (m_record->is_object()) {
    auto it = m_record->find(key);
    return it == m_record->end() ? nullptr : &*it;
  }
  const auto position = std::find(m_fields.begin(), m_fields.end(), key);
  if (position == m_fields.end()) return nullptr;
  const auto index = static_cast<std::size_t>(position - m_fields.begin());
  if (index >= m_record->size()) {
    return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                       m_record->size(), m_type_name, m_fields.size()));
  }
  return &(*m_record)[index];
}

const Json* RecordReader::find(std::string_view key) const {
  auto found = lookup(key);
  return found ? *found : nullptr;
}

std::string RecordReader::missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string RecordReader::field_error(std::string_view key, std::string_view error) const {
  if (m_note == FieldNote::After) return fmt::format("{} (field `{}`)", error, key);
  return fmt::format("field `{}`: {}", key, error);
}

}  // namespace velnar
