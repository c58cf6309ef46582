#pragma once
// The one runner of short-lived tool processes (php, Composer, WP-CLI, artisan, npm, MariaDB's
// client and dump programs). A run starts the program in a session of its own with no input (or
// a short text its caller gives, such as a secret that must not go on the command line),
// reads its standard output and standard error line by line on two reader threads, hands every
// line to a callback on the calling thread, and ends the whole process tree when its time limit
// (whole seconds, chosen by the caller) runs out. Nothing outlives a run: the readers are joined
// on every way out, and the runner keeps no table of what it started.
//
// A line is the text between line feeds, in UTF-8 (ill-formed bytes become U+FFFD), without its
// line ending; a line that redraws itself with carriage returns arrives in its final state; a last
// line without a line feed still arrives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/error.hpp"
#include "components/tool_command.hpp"
#include "platform/app_handle.hpp"
#include "platform/process.hpp"

namespace velnar {

// The interface event that carries one line of a task's output: {taskId, line}.
inline constexpr std::string_view kTaskOutputEvent = "velnar:task-output";

// The limit of every run that streams to the interface.
inline constexpr std::chrono::seconds kLiveRunLimit{900};

// A limit that never runs out in practice, for runs that may take as long as they need.
inline constexpr std::chrono::seconds kNoLimit = std::chrono::seconds::max();

// Which stream of the child a line came from.
enum class Stream : std::uint8_t { Out, Err };

// Receives the lines of a run, one at a time, on the thread that called the runner.
using LineCallback = std::function<void(Stream stream, std::string_view line)>;
// Receives lines without their stream (task output, creation steps).
using LineSink = std::function<void(std::string_view line)>;

// The display text of a command: the program's file name and the arguments, each one that holds a
// space (U+0020; a tab does not count) in double quotes, joined by single spaces, with secret-like
// values masked (redact_secrets). A command appears in messages, events and task output only so.
std::string command_display(const ToolCommand& command);

// The last n non-blank lines of a text, untrimmed, joined by line feeds.
std::string last_lines(std::string_view text, std::size_t n);

// How the Windows form reads a process's 32-bit exit status: as a signed number, so 0xC0000005
// (an access violation) is -1073741819.
std::int32_t windows_exit_code(std::uint32_t status);

// Internal "{display} başlatılamadı: {system text}": a tool that could not be started.
AppError start_failed(const ToolCommand& command, const std::error_code& error);

// The spawn request of a command: its program, arguments, folder and environment pairs; no input;
// both output streams to /dev/null until the caller says otherwise.
platform::SpawnRequest spawn_request(const ToolCommand& command);

// The runner proper. The exit code (0 or not, both are success here; a child ended by a signal
// reads as 128 + the signal), or: Internal "{display} başlatılamadı: {system text}" when the
// program cannot be started; Internal "{display} zaman aşımına uğradı" when the limit ran out (the
// process tree is killed, whether or not the child had already exited: a descendant that still
// holds the output keeps the run going until then); Io when the exit cannot be read. With
// `input`, the child reads that text and then the end on its standard input
// (platform::input_pipe); a text that does not fit is a start failure.
[[nodiscard]] Result<std::int32_t> run_with_deadline(
    const ToolCommand& command, std::chrono::seconds limit, const LineCallback& on_line,
    std::optional<std::string_view> input = std::nullopt);

// The reading half of run_with_deadline, for a child its caller started with both output streams
// as pipes (to give it an input of its own, say): the same lines, limit and results; `command`
// names the child in the time-out message.
[[nodiscard]] Result<std::int32_t> follow_child(platform::Child& child, const ToolCommand& command,
                                                std::chrono::seconds limit,
                                                const LineCallback& on_line);

// What run_capture collected: `text` holds the lines of both streams in the order they arrived,
// each followed by a line feed; `out` holds those of standard output alone.
struct CapturedOutput {
  std::string text;
  std::string out;
};

// Runs and collects. A non-zero exit is CommandFailed {display, code, the last 12 non-blank lines
// of `text`}; the runner's errors pass unchanged.
[[nodiscard]] Result<CapturedOutput> run_capture(const ToolCommand& command,
                                                 std::chrono::seconds limit);

// Sends one line of a task to every window; a failure to send is dropped.
void emit_task_output(const platform::AppHandle& app, std::string_view task_id,
                      std::string_view line);

// Streams a run to the interface: first "$ {display}", then every line, all as task output for
// `task_id`, within kLiveRunLimit. The exit code whatever its value, or the runner's error.
[[nodiscard]] Result<std::int32_t> run_live(const ToolCommand& command,
                                            const platform::AppHandle& app,
                                            std::string_view task_id);

// Gives `sink` "$ {display}" and then every line. A non-zero exit is CommandFailed with the last
// 10 non-blank lines. `input` as for run_with_deadline.
[[nodiscard]] Status run_with_sink(const ToolCommand& command, std::chrono::seconds limit,
                                   const LineSink& sink,
                                   std::optional<std::string_view> input = std::nullopt);

}  // namespace velnar
