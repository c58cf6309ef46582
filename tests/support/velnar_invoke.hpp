#pragma once
// velnar-invoke, the headless command driver: runs commands through the real dispatcher with the
// fake shell, on the home and data folders that VELNAR_HOME and VELNAR_DATA name (database opened
// and migrated as at start-up, AppState registered).
//
//   velnar-invoke COMMAND 'JSON-ARGS' [COMMAND 'JSON-ARGS' ...]
//   velnar-invoke --velnar-hosts-helper REQUEST-FILE   (the program's hosts-helper mode)
//
// JSON-ARGS given as @FILE are read from that file (the system takes no single argument over
// 128 KiB; JSON never starts with "@").
//
// The commands run one after another, each waiting for its reply. Every reply and every event is
// one JSON line on standard output, in the order they happen:
//   {"command":NAME,"ok":true,"value":...}
//   {"command":NAME,"ok":false,"error":...}   (a string, or {"code","detail"})
//   {"event":NAME,"payload":...}
//   {"opened":TEXT}                            (a path or address handed to the opener)
// Exit status: 0 when every command got its reply, 1 when the database could not be opened or a
// reply did not come within VELNAR_INVOKE_TIMEOUT seconds (default 600), 2 for a usage error.
//
// Tests call it through run_velnar_invoke, which parses those lines.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnar::test {

class FakeShell;

// Arguments longer than this go to velnar-invoke through a file.
inline constexpr std::size_t kLongArgs = 64 * 1024;

struct InvokeCall {
  std::string command;
  std::string args = "{}";
};

// One line of velnar-invoke's output.
struct InvokeLine {
  bool event = false;
  bool opened = false;  // an opener line: `name` holds what was opened
  std::string name;     // the command, or the event, or the opened path or address
  bool ok = false;      // replies only
  std::string json;     // the reply's value or error, or the event's payload, as JSON text

  // The JSON string in `json` (an argument error, a text result); throws when it is no string.
  std::string text() const;
  // The members of an error object {code, detail}; empty when `json` is no such object.
  std::string error_code() const;
  std::string error_detail() const;
};

struct InvokeOutput {
  int status = -1;  // exit status; -1 when a signal ended the program
  std::vector<InvokeLine> lines;
  std::string stderr_text;

  std::vector<InvokeLine> replies() const;
  // The events, or those with this name.
  std::vector<InvokeLine> events(std::string_view name = {}) const;
  // What the opener received, in order.
  std::vector<std::string> opened() const;
};

// One command's reply with the task output lines ("velnar:task-output") sent before it.
struct TaskRun {
  InvokeLine reply;
  std::vector<std::string> lines;
  // The reply's value or error as JSON.
  nlohmann::json value() const;
};
// The output as one run per reply, in order; other events and opener lines are left out.
std::vector<TaskRun> task_runs(const InvokeOutput& output);

// Runs build/bin/velnar-invoke with VELNAR_HOME and VELNAR_DATA set to `home` and `data` (and the
// further variables in `env`), and parses its output. Throws when a line is not one of the three
// forms. With `launcher` (a program and its arguments, setpriv for instance) that starts
// velnar-invoke instead.
InvokeOutput run_velnar_invoke(const std::filesystem::path& home, const std::filesystem::path& data,
                               const std::vector<InvokeCall>& calls,
                               const std::vector<std::pair<std::string, std::string>>& env = {},
                               const std::vector<std::string>& launcher = {});

// Parses velnar-invoke's output lines.
std::vector<InvokeLine> parse_invoke_lines(std::string_view text);

// The driver's work on a prepared fake shell (invoke handler set, state registered): runs the calls
// in turn, writing the lines to `out`. Returns the exit status.
int run_invoke_calls(FakeShell& shell, const std::vector<InvokeCall>& calls, std::FILE* out,
                     std::chrono::milliseconds timeout);

}  // namespace velnar::test
