#include "app/version.hpp"

#include <charconv>

#include "app/text.hpp"

namespace velnar {

std::string_view app_version() {
  return VELNAR_VERSION;
}

std::optional<Version> parse_version(std::string_view text) {
  const auto pieces = split_text(text, '.');
  if (pieces.empty() || pieces.size() > 4) return std::nullopt;
  Version version;
  for (std::string_view piece : pieces) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    version.push_back(value);
  }
  return version;
}

bool version_newer(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  if (va && vb) return *va > *vb;
  // Versions ahead of texts that are none; such texts are equal among themselves, so a stable
  // sort keeps them in the order they were collected.
  return va.has_value() && !vb.has_value();
}

}  // namespace velnar
