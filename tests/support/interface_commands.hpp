#pragma once
// The interface's 62 commands with how the dispatcher runs each and the keys its body reads, from
// interface_commands.json: the one list the dispatcher's table test and the interface's command
// client test both hold their side against.

#include <string>
#include <vector>

#include "commands/command.hpp"

namespace velnar::test {

struct InterfaceCommand {
  std::string name;
  RunMode mode = RunMode::Async;
  // The keys in the order the body reads them; "state" is the registered AppState, not an
  // argument the page sends.
  std::vector<std::string> keys;
};

std::vector<InterfaceCommand> interface_commands();

}  // namespace velnar::test
