// The production command table: one line per command whose body exists. The interface's 62
// commands enter here as their bodies are written.

#include <nlohmann/json.hpp>

#include "app/wiring/command.hpp"
#include "app/wiring/dispatcher.hpp"
#include "app/wiring/inline_commands.hpp"
#include "components/manifest.hpp"
#include "services/overview.hpp"

namespace velnar {

namespace {

constexpr std::array kCommands = {
    command<"recent_events", RunMode::Inline, &recent_events, "state", "limit">(),
    command<"dismiss_notice", RunMode::Inline, &dismiss_notice, "state", "id">(),
    command<"set_update_auto_check", RunMode::Inline, &set_update_auto_check, "enabled">(),
    command<"get_packages", RunMode::Sync, &get_packages, "state">(),
    command<"get_overview", RunMode::Async, &get_overview, "state">(),
};
static_assert(command_names_distinct(kCommands));

}  // namespace

std::span<const CommandEntry> command_table() {
  return kCommands;
}

}  // namespace velnar
