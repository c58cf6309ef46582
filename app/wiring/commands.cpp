// The production command table: one line per command whose body exists. The interface's 62
// commands enter here as their bodies are written.

#include <nlohmann/json.hpp>

#include "app/wiring/command.hpp"
#include "app/wiring/dispatcher.hpp"

namespace velnar {

namespace {

constexpr std::array<CommandEntry, 0> kCommands = {};
static_assert(command_names_distinct(kCommands));

}  // namespace

std::span<const CommandEntry> command_table() {
  return kCommands;
}

}  // namespace velnar
