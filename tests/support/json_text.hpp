#pragma once
// JSON text in tests: the one place the tests' parses are compiled (dumps are the program's own,
// platform/json.hpp). A test reads replies, events and files the program wrote, and builds
// expected values from literals.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "platform/json.hpp"

namespace velnar::test {

using platform::dump_json;

// Throw std::runtime_error with the text and the parser's complaint when `text` is not JSON.
nlohmann::json parse_json(std::string_view text);
// Keeps the keys in the order of the text.
nlohmann::ordered_json parse_ordered_json(std::string_view text);
// Whether the text is JSON, however deep (nothing is built, so any depth is read).
bool is_json_text(std::string_view text);

}  // namespace velnar::test
