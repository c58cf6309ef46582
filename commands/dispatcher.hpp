#pragma once
// The command dispatcher: matches a call's name against a command table, reads the arguments the
// command declares, runs its body in the command's way (inline, sync, or as a task on the worker
// pool) and sends exactly one reply.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "platform/invoke.hpp"
#include "platform/task_runtime.hpp"

namespace velnar {

class Dispatcher {
 public:
  // The table must outlive the dispatcher. A table with a name outside 8 to 21 bytes or a name
  // given twice is a programming error and ends the process.
  Dispatcher(std::span<const CommandEntry> table, platform::TaskRuntime& runtime);

  // The shell's invoke handler. False (the message untouched) when the name is not a command; else
  // the message is taken over, and the reply is sent before this returns (inline and sync) or
  // later from the command's task (async).
  bool invoke(platform::InvokeMessage& message) const;

  // Only names of the same byte length are compared, byte for byte.
  const CommandEntry* find(std::string_view name) const;

 private:
  std::array<std::vector<const CommandEntry*>, kMaxCommandName + 1> m_by_length;
  platform::TaskRuntime* m_runtime;
};

// The production command table.
std::span<const CommandEntry> command_table();

// The invoke handler the application registers with the shell: the production table on the shared
// worker pool.
bool invoke_handler(platform::InvokeMessage& message);

}  // namespace velnar
