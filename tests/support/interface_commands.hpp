#pragma once
// The interface's 62 commands from interface_commands.json: each with how the dispatcher runs it
// and the keys its body reads, as the command table of the Windows form gives them, and the
// deviations of this system's builds with their reasons. The dispatcher's table test holds the
// production table equal to that list with the deviations applied; the interface's command client
// test holds the page's side against the same list.

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "platform/target.hpp"

namespace velnar::test {

struct InterfaceCommand {
  std::string name;
  RunMode mode = RunMode::Async;
  // The keys in the order the body reads them; "state" is the registered AppState, not an
  // argument the page sends.
  std::vector<std::string> keys;
};

// The table as the file lists it, in its order.
std::vector<InterfaceCommand> interface_commands();

// The same table for a build of `target`: a deviation for that target (or for all) changes the way
// its commands run, or has their bodies declare the state as their first argument.
std::vector<InterfaceCommand> interface_commands_for(platform::Target target);

}  // namespace velnar::test
