#pragma once
// Filling the built-in templates: "{name}" is replaced by its value when `name` is one of the
// given placeholders; every other brace is the file language's own syntax and stays as it is.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnar {

using Placeholders = std::vector<std::pair<std::string_view, std::string>>;

std::string fill_template(std::string_view text, const Placeholders& values);

}  // namespace velnar
