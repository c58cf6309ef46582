/*
 * Replaces each "{name}" whose name is among the placeholders with its value in one left-to-right
 * pass, and copies every other brace unchanged.
 */
#include "services/config_template.hpp"

namespace velnar {

std::string fill_template(std::string_view text, const Placeholders& values) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find('}', open + 1);
    const std::string_view name = close == std::string_view::npos
                                      ? std::string_view()
                                      : text.substr(open + 1, close - open - 1);
    const std::string* value = nullptr;
    // With duplicate keys, the last one wins.
    for (const auto& [key, replacement] : values) {
      if (key == name) value = &replacement;
    }
    if (value != nullptr) {
      out += *value;  // inserted text is never scanned again
      at = close + 1;
    } else {
      // An unknown name copies only the brace and resumes after it: in "{{x}" with x known, the
      // first brace stays and "{x}" is filled.
      out += '{';
      at = open + 1;
    }
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

}  // namespace velnar
