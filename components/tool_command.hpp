#pragma once
// The description of one child process that a tool run starts: what to run, with which arguments,
// where, and which environment variables to set on top of the inherited environment (a pair
// replaces a variable of the same name). Building one starts nothing; the process runner does.

#include <filesystem>
#include <string>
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

}  // namespace velnar
