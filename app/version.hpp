#pragma once
// Versions: the application's own, as the build names it, and version texts ("8.3.14") read into
// numbers and ordered newest first.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velnar {

// "0.2.0" in this build.
std::string_view app_version();

using Version = std::vector<std::uint32_t>;

// "8.3.14" -> {8, 3, 14}. One to four pieces of ASCII digits (one leading '+' allowed), no blanks,
// no overflow; anything else gives none.
std::optional<Version> parse_version(std::string_view text);

// Newest first: compares element by element, a longer version ahead of its own prefix. Texts that
// do not parse come after every version and count as equal to each other, so a stable sort keeps
// their order (a strict weak order either way).
bool version_newer(std::string_view a, std::string_view b);

}  // namespace velnar
