#pragma once
// JSON text in and out. Every parse and every dump of the program goes through this file's one
// translation unit, so the parser and the serialiser are compiled once and not in every file that
// touches a value.
//
// The parse is strict: one value, nothing but white space after it, nesting at most
// kJsonMaxDepth containers deep (refused while reading, before anything copies the value
// recursively), and every key given twice in one object noted. The value keeps the last of two
// equal keys; whether a repeat is an error is the reader's decision.

#include <cstddef>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnar::platform {

inline constexpr std::size_t kJsonMaxDepth = 64;

// A key found a second time in one object. `path` leads from the top value to that object: object
// keys, and array positions as decimal text.
struct RepeatedKey {
  std::vector<std::string> path;
  std::string key;

  friend bool operator==(const RepeatedKey&, const RepeatedKey&) = default;
};

struct JsonDocument {
  std::shared_ptr<const nlohmann::json> value;  // never null
  std::vector<RepeatedKey> repeated;            // in the order of the text

  // The value under a key of the top-level object, with the repeats found inside it (their paths
  // without that key); none when the value is no object or lacks the key.
  std::optional<JsonDocument> member(std::string_view key) const;
};

// The parser's own text on malformed input ("[json.exception.parse_error.101] parse error at
// ..."), or "nested deeper than 64 levels". `envelope_levels` containers around the value that
// matters (a message around its arguments) do not count towards the bound.
std::expected<JsonDocument, std::string> parse_json(std::string_view text,
                                                    std::size_t envelope_levels = 0);

// Compact (indent < 0) or indented text. Text that is not valid UTF-8 is written with U+FFFD in
// its place, so writing never fails.
std::string dump_json(const nlohmann::json& value, int indent = -1);
std::string dump_json(const nlohmann::ordered_json& value, int indent = -1);
// The same, but none when a text in the value is not valid UTF-8: for a file another program
// reads, where a replaced character would name a path that does not exist.
std::optional<std::string> dump_json_strict(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace velnar::platform
