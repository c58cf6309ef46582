#pragma once
// Reading JSON values into our types, and the texts of enums, for every module: command arguments,
// stored settings records, the component manifest. The text itself is parsed by
// platform/json.hpp; this is what comes after.
//
// Each readable type has a JsonArg<T> reader whose error text describes the mismatch in one stable
// form, "invalid type: floating point `2.5`, expected i64"; the dispatcher wraps it in
// "invalid args `{key}` for command `{name}`: {error}".
//
// Readable types: std::int64_t (integer), std::uint16_t (port), std::uint32_t (count),
// std::uint64_t (size), bool, std::string (text), std::filesystem::path (path),
// std::vector<T> (sequence), an enum with an EnumTexts table (choice), and records: a struct with a
// JsonArg specialisation written with RecordReader. Command arguments may also be
// std::optional<T> (absent or null give none).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iterator>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velnar {

template <class T>
using ArgResult = std::expected<T, std::string>;

// TRY for readers: the value of an ArgResult, or return its error text from the enclosing reader.
#define TRY_READ(...) \
  VELNAR_TRY_READ_IMPL(VELNAR_TRY_READ_CAT(velnar_read_, __COUNTER__), __VA_ARGS__)
#define VELNAR_TRY_READ_IMPL(tmp, ...)                                         \
  __extension__({                                                              \
    auto&& tmp = (__VA_ARGS__);                                                \
    if (!tmp) return ::std::unexpected<::std::string>(std::move(tmp).error()); \
    std::move(tmp).value();                                                    \
  })
#define VELNAR_TRY_READ_CAT(a, b) VELNAR_TRY_READ_CAT2(a, b)
#define VELNAR_TRY_READ_CAT2(a, b) a##b

template <class T>
struct JsonArg;  // no reader: not a readable type

template <>
struct JsonArg<std::int64_t> {
  static ArgResult<std::int64_t> read(const nlohmann::json& value);
};
template <>
struct JsonArg<std::uint16_t> {
  static ArgResult<std::uint16_t> read(const nlohmann::json& value);
};
template <>
struct JsonArg<std::uint32_t> {
  static ArgResult<std::uint32_t> read(const nlohmann::json& value);
};
template <>
struct JsonArg<std::uint64_t> {
  static ArgResult<std::uint64_t> read(const nlohmann::json& value);
};
template <>
struct JsonArg<bool> {
  static ArgResult<bool> read(const nlohmann::json& value);
};
template <>
struct JsonArg<std::string> {
  static ArgResult<std::string> read(const nlohmann::json& value);
};
template <>
struct JsonArg<std::filesystem::path> {
  static ArgResult<std::filesystem::path> read(const nlohmann::json& value);
};

// How a JSON value appears in a mismatch text: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"5\"", "sequence", "map".
std::string describe_json(const nlohmann::json& value);
bool json_is_null(const nlohmann::json& value);

// The elements of an array, for a sequence reader: none when `value` is no array.
std::optional<std::span<const nlohmann::json>> json_elements(const nlohmann::json& value);
// One of those elements. Out of line: a template here sees only the declared value type, and
// stepping through a span of it needs the whole type.
const nlohmann::json& json_element(std::span<const nlohmann::json> elements, std::size_t index);
// "invalid type: {described}, expected {expected}".
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

// A sequence: "invalid type: ..., expected a sequence" unless an array; an element's error as the
// element's reader gives it.
template <class T>
struct JsonArg<std::vector<T>> {
  static ArgResult<std::vector<T>> read(const nlohmann::json& value) {
    const auto elements = json_elements(value);
    if (!elements) return std::unexpected(invalid_type_text(value, "a sequence"));
    std::vector<T> out;
    out.reserve(elements->size());
    for (std::size_t i = 0; i < elements->size(); ++i)
      out.push_back(TRY_READ(JsonArg<T>::read(json_element(*elements, i))));
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// Enum texts: one table per enum, next to the enum, both to read and to write its text:
//   template <> struct EnumTexts<ServiceId> {
//     static constexpr EnumText<ServiceId> values[] = {{"nginx", ServiceId::Nginx},
//                                                      {"mariadb", ServiceId::Mariadb}};
//   };

template <class E>
struct EnumText {
  std::string_view text;
  E value;
};

template <class E>
struct EnumTexts;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
  EnumTexts<E>::values;
};

// The text of a value; empty for a value the table lacks.
template <TextEnum E>
constexpr std::string_view enum_text(E value) {
  for (const auto& entry : EnumTexts<E>::values) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

// The value a text names, compared byte for byte; none for any other text.
template <TextEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& entry : EnumTexts<E>::values) {
    if (entry.text == text) return entry.value;
  }
  return std::nullopt;
}

// The index of `value` among `texts` (exact byte comparison), or "unknown variant `apache`,
// expected `nginx` or `mariadb`" / "invalid type: ..., expected ...".
ArgResult<std::size_t> read_enum_index(const nlohmann::json& value,
                                       std::span<const std::string_view> texts);

// One of E's texts, read as its value.
template <TextEnum E>
ArgResult<E> read_text_enum(const nlohmann::json& value) {
  constexpr auto& values = EnumTexts<E>::values;
  std::string_view texts[std::size(values)];
  for (std::size_t i = 0; i < std::size(values); ++i)
    texts[i] = values[i].text;
  const std::size_t index = TRY_READ(read_enum_index(value, texts));
  return values[index].value;
}

template <TextEnum E>
struct JsonArg<E> {
  static ArgResult<E> read(const nlohmann::json& value) { return read_text_enum<E>(value); }
};

// ---------------------------------------------------------------------------------------------
// Field-by-field reading of a record:
//   template <> struct JsonArg<AddRequest> {
//     static ArgResult<AddRequest> read(const nlohmann::json& value) {
//       const auto record = TRY_READ(RecordReader::open(value, "AddRequest"));
//       return AddRequest{TRY_READ(record.field<std::filesystem::path>("path"))};
//     }
//   };
// A record comes as an object; one opened with its field list also reads from an array holding
// the fields' values in that order.
class RecordReader {
 public:
  // Where a field's name goes in the text of its error: "field `key`: {error}" (Before) or
  // "{error} (field `key`)" (After).
  enum class FieldNote : std::uint8_t { Before, After };

  // Fails with "invalid type: ..., expected struct {type_name}" unless `value` is an object.
  static ArgResult<RecordReader> open(const nlohmann::json& value, std::string_view type_name,
                                      FieldNote note = FieldNote::Before);
  // Also reads an array of the values of `fields`, in order: a longer one fails with "invalid
  // length {n}, expected fewer elements in array", a field beyond a shorter one's end with
  // "invalid length {n}, expected struct {type_name} with {fields} elements". `fields` must
  // outlive the reader.
  static ArgResult<RecordReader> open(const nlohmann::json& value, std::string_view type_name,
                                      std::span<const std::string_view> fields,
                                      FieldNote note = FieldNote::Before);

  // A required field: "missing field `{key}`" when absent; a mismatch names the field.
  template <class T>
  ArgResult<T> field(std::string_view key) const {
    const nlohmann::json* value = TRY_READ(lookup(key));
    if (value == nullptr) return std::unexpected(missing_field(key));
    return in_field(key, JsonArg<T>::read(*value));
  }
  // An optional field: absent or null give none.
  template <class T>
  ArgResult<std::optional<T>> optional_field(std::string_view key) const {
    const nlohmann::json* value = TRY_READ(lookup(key));
    if (value == nullptr || json_is_null(*value)) return std::optional<T>();
    return std::optional<T>(TRY_READ(in_field(key, JsonArg<T>::read(*value))));
  }
  // A field with a default: absent gives `fallback`; present (null too) must read as T.
  template <class T>
  ArgResult<T> field_or(std::string_view key, T fallback) const {
    const nlohmann::json* value = TRY_READ(lookup(key));
    if (value == nullptr) return fallback;
    return in_field(key, JsonArg<T>::read(*value));
  }

  // The value of a field as given; null when absent.
  const nlohmann::json* find(std::string_view key) const;
  // "{error}" with the field named as this reader names fields.
  std::string field_error(std::string_view key, std::string_view error) const;

 private:
  RecordReader(const nlohmann::json* record, std::string_view type_name,
               std::span<const std::string_view> fields, FieldNote note)
      : m_record(record), m_type_name(type_name), m_fields(fields), m_note(note) {}
  // The value of a field; null when absent from an object, an error past an array's end.
  ArgResult<const nlohmann::json*> lookup(std::string_view key) const;
  static std::string missing_field(std::string_view key);
  template <class T>
  ArgResult<T> in_field(std::string_view key, ArgResult<T> read) const {
    if (!read) return std::unexpected(field_error(key, read.error()));
    return read;
  }

  const nlohmann::json* m_record;
  std::string_view m_type_name;
  std::span<const std::string_view> m_fields;
  FieldNote m_note;
};

}  // namespace velnar
