/*
 * Parses test JSON into a plain or key-ordered nlohmann document through one template, which turns
 * the library's parse error into a std::runtime_error quoting the text; is_json_text only checks
 * the text and builds nothing.
 */
#include "tests/support/json_text.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace velnar::test {

namespace {

template <class Json>
Json parse_as(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("not JSON: " + std::string(text) + " (" + e.what() + ")");
  }
}

}  // namespace

nlohmann::json parse_json(std::string_view text) {
  return parse_as<nlohmann::json>(text);
}

nlohmann::ordered_json parse_ordered_json(std::string_view text) {
  return parse_as<nlohmann::ordered_json>(text);
}

bool is_json_text(std::string_view text) {
  return nlohmann::json::accept(text);
}

}  // namespace velnar::test
