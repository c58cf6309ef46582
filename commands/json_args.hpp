#pragma once
// Reading command arguments from JSON. Each argument type has a JsonArg<T> reader whose error text
// describes the mismatch in one stable form, "invalid type: floating point `2.5`, expected i64";
// the dispatcher wraps it in "invalid args `{key}` for command `{name}`: {error}".
//
// Argument types: std::int64_t (integer), std::uint16_t (port), std::uint32_t (count), bool,
// std::string (text), std::filesystem::path (path), std::optional<T> (absent or null give none),
// an enum with a ChoiceTexts specialisation (choice), and records: a struct with a JsonArg
// specialisation written with RecordReader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velnar {

template <class T>
using ArgResult = std::expected<T, std::string>;

template <class T>
struct JsonArg;  // no reader: not an argument type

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

// Choice arguments: specialise for an enum,
//   template <> struct ChoiceTexts<ServiceId> {
//     static constexpr std::array values = {std::pair{std::string_view("nginx"), ServiceId::Nginx},
//                                           ...};
//   };
template <class E>
struct ChoiceTexts;

template <class E>
concept ChoiceEnum = std::is_enum_v<E> && requires {
  ChoiceTexts<E>::values;
};

// The index of `value` among `texts` (exact byte comparison), or "unknown variant `apache`,
// expected `nginx` or `mariadb`" / "invalid type: ..., expected ...".
ArgResult<std::size_t> read_choice_index(const nlohmann::json& value,
                                         std::span<const std::string_view> texts);

template <ChoiceEnum E>
struct JsonArg<E> {
  static ArgResult<E> read(const nlohmann::json& value) {
    constexpr auto& values = ChoiceTexts<E>::values;
    std::array<std::string_view, values.size()> texts{};
    for (std::size_t i = 0; i < values.size(); ++i)
      texts[i] = values[i].first;
    auto index = read_choice_index(value, texts);
    if (!index) return std::unexpected(std::move(index).error());
    return values[*index].second;
  }
};

// The text of a choice value, for replies and logs.
template <ChoiceEnum E>
constexpr std::string_view choice_text(E value) {
  for (const auto& [text, item] : ChoiceTexts<E>::values) {
    if (item == value) return text;
  }
  return {};
}

// Field-by-field reading of a record argument:
//   template <> struct JsonArg<AddRequest> {
//     static ArgResult<AddRequest> read(const nlohmann::json& value) {
//       auto record = RecordReader::open(value, "AddRequest");
//       if (!record) return std::unexpected(record.error());
//       auto path = record->field<std::filesystem::path>("path");
//       if (!path) return std::unexpected(path.error());
//       return AddRequest{std::move(*path)};
//     }
//   };
class RecordReader {
 public:
  // Fails with "invalid type: ..., expected struct {type_name}" unless `value` is an object.
  static ArgResult<RecordReader> open(const nlohmann::json& value, std::string_view type_name);

  // A required field: "missing field `{key}`" when absent; a type mismatch is prefixed with
  // "field `{key}`: ".
  template <class T>
  ArgResult<T> field(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return std::unexpected(missing_field(key));
    return in_field(key, JsonArg<T>::read(*value));
  }
  // An optional field: absent or null give none.
  template <class T>
  ArgResult<std::optional<T>> optional_field(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || json_is_null(*value)) return std::optional<T>();
    auto read = in_field(key, JsonArg<T>::read(*value));
    if (!read) return std::unexpected(std::move(read).error());
    return std::optional<T>(std::move(*read));
  }

 private:
  explicit RecordReader(const nlohmann::json* object) : m_object(object) {}
  const nlohmann::json* find(std::string_view key) const;
  static std::string missing_field(std::string_view key);
  static std::string field_error(std::string_view key, const std::string& error);
  template <class T>
  static ArgResult<T> in_field(std::string_view key, ArgResult<T> read) {
    if (!read) return std::unexpected(field_error(key, read.error()));
    return read;
  }

  const nlohmann::json* m_object;
};

}  // namespace velnar
