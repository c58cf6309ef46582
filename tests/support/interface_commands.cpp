#include "tests/support/interface_commands.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "tests/support/json_text.hpp"

namespace velnar {
namespace detail {
std::string_view embedded_interface_commands();
}

namespace test {

std::vector<InterfaceCommand> interface_commands() {
  std::vector<InterfaceCommand> out;
  for (const auto& entry : parse_json(detail::embedded_interface_commands())) {
    const std::string mode = entry.at("mode").get<std::string>();
    InterfaceCommand command{entry.at("name").get<std::string>(), RunMode::Async, {}};
    if (mode == "sync") {
      command.mode = RunMode::Sync;
    } else if (mode == "inline") {
      command.mode = RunMode::Inline;
    } else if (mode != "async") {
      throw std::runtime_error("interface_commands.json: unknown mode " + mode);
    }
    for (const auto& key : entry.at("keys")) command.keys.push_back(key.get<std::string>());
    out.push_back(std::move(command));
  }
  return out;
}

}  // namespace test
}  // namespace velnar
