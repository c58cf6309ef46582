#pragma once
// Server processes and server tool runs. Servers (nginx, the php-cgi workers, MariaDB) start
// detached and silent, in a session of their own, so that they outlive the control centre and
// are found again through their listening ports. Tool runs start the same way but are waited for,
// with their combined output in one log file. Stopping means killing, and the system kills only
// processes whose executable lies inside its own home folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "platform/process.hpp"
#include "platform/process_table.hpp"
#include "platform/target.hpp"

namespace velnar {

struct AppState;

// The file in the logs folder that holds the output of the latest tool run.
inline constexpr std::string_view kToolLogName = "velnar-tool.log";

// Starts a server: standard streams on /dev/null, a session of its own, nothing tying it to us.
// `env` is applied on top of our own environment. The caller keeps the Child for its readiness
// wait and then drops it; the server keeps running (and is reaped when it ends).
// ServiceFailed {program's file name, "başlatılamadı: {system error}"} when it cannot start.
[[nodiscard]] Result<platform::Child> spawn_hidden(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::filesystem::path& working_dir,
                                                   const std::vector<platform::EnvVar>& env = {});

// What a run of a server tool left: the log's text and whether it ended by itself with code 0.
struct ToolRun {
  std::string output;
  bool succeeded = false;
};

// Runs a server tool with both output streams in `logs`/velnar-tool.log (truncated first), waits
// up to `limit`, and answers the log's text (empty when it is not valid UTF-8) and how the tool
// ended. A time-out is no error: the tool and everything it started are killed, the run counts as
// failed and whatever was written is returned. Io when the folder, the log or the start fails.
[[nodiscard]] Result<ToolRun> run_tool(const std::filesystem::path& program,
                                       const std::vector<std::string>& args,
                                       const std::filesystem::path& working_dir,
                                       std::chrono::seconds limit,
                                       const std::filesystem::path& logs);

// run_tool for the tools whose exit code says nothing useful: the log's text alone.
[[nodiscard]] Result<std::string> run_tool_logged(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& working_dir,
                                                  std::chrono::seconds limit,
                                                  const std::filesystem::path& logs);

// nginx's pid file under its prefix folder: logs/nginx.pid.
std::filesystem::path nginx_pid_file(const std::filesystem::path& prefix);

// The pid file's text: an unsigned 32-bit decimal number (one leading '+'), white space around it
// ignored; anything else gives none.
std::optional<std::uint32_t> parse_pid_file(std::string_view text);

// Whether an executable's file name is the image name: on Windows ignoring the case of A-Z only,
// on Linux exactly (there "NGINX" is another program than "nginx").
bool image_name_matches(std::string_view file_name, std::string_view image,
                        platform::Target target = platform::kTarget);

// The processes of the table whose executable is the image (by file name) and lies inside home,
// in table order.
std::vector<platform::ProcessRef> own_processes_named(const platform::ProcessTable& table,
                                                      const std::filesystem::path& home,
                                                      std::string_view image);

// ServiceFailed {service, "{message}. Günlük: {tail}"} with the last six non-blank lines of the
// first log (in list order) that can be read and has any, else {service, message}.
AppError log_tail_message(std::string_view service, std::string_view message,
                          const std::vector<std::filesystem::path>& logs);

// nginx's worker processes: our own nginx processes except the master named by the pid file
// under `prefix` (all of them when the file is missing or does not parse). Table order; empty
// when the process table's lock is unusable. Never fails.
std::vector<platform::ProcessRef> nginx_workers(AppState& state,
                                                const std::filesystem::path& prefix);
// Their ids.
std::vector<std::uint32_t> nginx_pids(AppState& state, const std::filesystem::path& prefix);

// Kills every process of ours (executable inside home) whose executable's file name is `image`
// (A-Z folded), and waits briefly for them to end. Answers how many it found. Never fails: with
// the process table's lock unusable nothing is killed.
std::size_t kill_image(AppState& state, std::string_view image);

// nginx and then every php-cgi worker.
void kill_nginx_and_workers(AppState& state);

}  // namespace velnar
