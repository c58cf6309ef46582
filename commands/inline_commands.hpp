#pragma once
// Commands answered inside the dispatcher, on the calling thread: short reads and writes of the
// database and the settings.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/service_rows.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"

namespace velnar {

// recent_events sends this many events when no limit is given, and never more than the maximum.
inline constexpr std::uint32_t kRecentEventsDefault = 50;
inline constexpr std::uint32_t kRecentEventsMax = 500;

// The newest events, newest first, as a JSON array of {id, createdAt, level, source, code,
// detail}. The first unreadable row fails the whole reply.
[[nodiscard]] Result<nlohmann::ordered_json> recent_events(AppState& state,
                                                           std::optional<std::uint32_t> limit);

// Remembers that the user dismissed a notice; "background" is the only one. Unlike the usual
// settings write, a failure is the reply.
[[nodiscard]] Status dismiss_notice(AppState& state, const std::string& id);

// Turns the automatic update checks on or off. Never fails: the setting write drops its errors.
void set_update_auto_check(AppState& state, bool enabled);

// Changes the port of nginx or MariaDB (set_service_port_blocking); used from the next start. A
// change refreshes the tray and the editor bridge on this (the main) thread.
[[nodiscard]] Status set_service_port(const CommandContext& context, AppState& state, ServiceId id,
                                      std::uint16_t port);

// Opens phpMyAdmin in the browser (open_phpmyadmin_page).
[[nodiscard]] Status open_phpmyadmin(const CommandContext& context, AppState& state);

}  // namespace velnar
