#pragma once
// The description of one child process that a tool run starts: what to run, with which arguments,
// where, and which environment variables to set on top of the inherited environment (a pair
// replaces a variable of the same name). Building one starts nothing; the process runner does.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnar {

// (name, value), in the order they are set.
using EnvPair = std::pair<std::string, std::string>;

struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::vector<EnvPair> env;

  friend bool operator==(const ToolCommand&, const ToolCommand&) = default;
};

// The command with owned copies of `more` appended to its arguments, in order.
inline ToolCommand with_args(ToolCommand command, std::initializer_list<std::string_view> more) {
  for (const std::string_view arg : more)
    command.args.emplace_back(arg);
  return command;
}

}  // namespace velnar
