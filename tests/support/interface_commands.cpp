/*
 * Reads the embedded command list into name, run mode and keys, then, for a target, applies the
 * matching deviations: a new mode or the key state put first. Any inconsistency in the file
 * throws.
 */
#include "tests/support/interface_commands.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "tests/support/json_text.hpp"

namespace velnar {
namespace detail {
std::string_view embedded_interface_commands();
}

namespace test {

namespace {

// Any other text throws, naming the mode.
RunMode run_mode(const std::string& text) {
  if (text == "inline") return RunMode::Inline;
  if (text == "sync") return RunMode::Sync;
  if (text == "async") return RunMode::Async;
  throw std::runtime_error("interface_commands.json: unknown mode " + text);
}

}  // namespace

std::vector<InterfaceCommand> interface_commands() {
  std::vector<InterfaceCommand> out;
  const auto file = parse_json(detail::embedded_interface_commands());
  // at() throws on a missing field, so an entry without name, mode or keys stops the whole read.
  for (const auto& entry : file.at("commands")) {
    InterfaceCommand command{
        entry.at("name").get<std::string>(), run_mode(entry.at("mode").get<std::string>()), {}};
    for (const auto& key : entry.at("keys")) command.keys.push_back(key.get<std::string>());
    out.push_back(std::move(command));
  }
  return out;
}

std::vector<InterfaceCommand> interface_commands_for(platform::Target target) {
  std::vector<InterfaceCommand> out = interface_commands();
  // Any target other than Linux counts as windows.
  const std::string target_text = target == platform::Target::Linux ? "linux" : "windows";
  const auto file = parse_json(detail::embedded_interface_commands());
  for (const auto& deviation : file.at("deviations")) {
    const std::string applies = deviation.at("target").get<std::string>();
    // A deviation for all applies to both targets; other targets are skipped.
    if (applies != "all" && applies != target_text) continue;
    // A missing reason reads as empty and throws like an empty one.
    if (deviation.value("reason", "").empty()) {
      throw std::runtime_error("interface_commands.json: a deviation without its reason");
    }
    for (const auto& name : deviation.at("commands")) {
      auto it = std::find_if(out.begin(), out.end(), [&](const InterfaceCommand& command) {
        return command.name == name.get<std::string>();
      });
      if (it == out.end()) {
        throw std::runtime_error("interface_commands.json: no command " + name.get<std::string>());
      }
      if (deviation.contains("mode")) it->mode = run_mode(deviation.at("mode").get<std::string>());
      // For keys [path] the result is [state, path]; a command that already lists state throws
      // instead of getting it twice.
      if (deviation.value("state", false)) {
        if (std::find(it->keys.begin(), it->keys.end(), "state") != it->keys.end()) {
          throw std::runtime_error("interface_commands.json: " + it->name + " declares the state");
        }
        it->keys.insert(it->keys.begin(), "state");
      }
    }
  }
  return out;
}

}  // namespace test
}  // namespace velnar
