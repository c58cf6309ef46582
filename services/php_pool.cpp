#include "services/php_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "app/lib.hpp"
#include "app/settings.hpp"

namespace velnar {

namespace {

// The first two numbers of a version (a missing second counts as 0); none when it does not parse.
std::optional<std::pair<std::uint32_t, std::uint32_t>> major_minor(std::string_view version) {
  const auto numbers = parse_version(version);
  if (!numbers) return std::nullopt;
  return std::pair{(*numbers)[0], numbers->size() > 1 ? (*numbers)[1] : 0};
}

bool overlaps(const PortList& ports, std::span<const PortList> placed) {
  return std::any_of(placed.begin(), placed.end(), [&](const PortList& pool) {
    return std::any_of(ports.begin(), ports.end(), [&](std::uint16_t port) {
      return std::find(pool.begin(), pool.end(), port) != pool.end();
    });
  });
}

}  // namespace

std::string php_pool_key(std::string_view version) {
  const auto numbers = major_minor(version).value_or(std::pair{0u, 0u});
  return php_pool_setting_key(numbers.first, numbers.second);
}

std::uint16_t computed_pool_base(std::string_view version) {
  const auto numbers = major_minor(version);
  if (!numbers) return kPoolBaseMin;
  return static_cast<std::uint16_t>(9000 + 100 * std::min(numbers->first, 9u) +
                                    10 * std::min(numbers->second, 9u));
}

std::optional<std::uint16_t> parse_pool_base(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < kPoolBaseMin || value > kPoolBaseMax) return std::nullopt;
  return value;
}

PortList pool_ports(std::uint16_t base) {
  PortList ports;
  for (std::size_t i = 0; i < kPoolSize; ++i)
    ports.push_back(static_cast<std::uint16_t>(base + i));
  return ports;
}

PortList php_pool_ports_from(std::string_view version, const std::optional<std::string>& stored) {
  const std::optional<std::uint16_t> base = stored ? parse_pool_base(*stored) : std::nullopt;
  return pool_ports(base.value_or(computed_pool_base(version)));
}

Result<PoolPlacement> place_php_pool(const PortList& ports, std::span<const PortList> placed,
                                     const PortProbe& probe) {
  const bool foreign = TRY(probe.foreign_owner(ports));
  if (!foreign && !overlaps(ports, placed)) return PoolPlacement{ports, std::nullopt};

  for (std::uint32_t base = kPoolBaseMin; base <= kPoolCandidateLast; base += kPoolCandidateStep) {
    PortList candidate = pool_ports(static_cast<std::uint16_t>(base));
    if (overlaps(candidate, placed)) continue;
    if (TRY(probe.foreign_owner(candidate))) continue;
    return PoolPlacement{std::move(candidate), static_cast<std::uint16_t>(base)};
  }

  const std::uint16_t first = ports.front();
  const auto owners = TRY(probe.owners(first));
  std::string owner;
  if (!owners.empty()) {
    const PortOwner& o = owners.front();
    owner = fmt::format("{} (PID {})", o.name.value_or(""),
                        o.pid == kUnknownPid ? std::string("?") : std::to_string(o.pid));
  }
  return fail(AppError::port_in_use(first, std::move(owner)));
}

std::string pool_moved_detail(std::string_view version, std::uint16_t base) {
  return fmt::format("PHP {} \u00B7 {}\u2013{}", version, base, base + kPoolSize - 1);
}

}  // namespace velnar
