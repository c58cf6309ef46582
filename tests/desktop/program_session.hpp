#pragma once
// The program itself (build/bin/velnar, or an installed copy) run by a desktop test: a temporary
// desktop session for it, the test build's page control, and looks at its processes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "platform/process.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

// eventually() with the patience a program's start under a virtual display needs.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return eventually(done, timeout);
}

std::string read_text(const std::filesystem::path& path);

// Every process whose environment carries `marker` (NAME=value): whatever the run started, from
// the program to its web processes and servers, inherits it.
std::vector<int> processes_with(const std::string& marker);

// The processes running `program`, by the kernel's path of their executable.
std::vector<int> processes_running(const std::filesystem::path& program);

// A script in the page of the program whose control socket is `control`: the page bridge's
// envelope, or {"ok":false,"error":…} when the program cannot be reached.
nlohmann::json page_call(const std::filesystem::path& control, const std::string& script);
// Whether that page shows the interface, within a minute.
bool page_ready(const std::filesystem::path& control);

// A temporary desktop session for the program: its folders, the opener, the stack home and the
// variables a launch gets.
struct Session {
  TempDir root;
  Paths paths;
  std::uint16_t http_port = 0;
  std::filesystem::path control = root / "control.sock";
  std::filesystem::path output = root / "velnar.log";

  // `recording_opener` puts an opener in the session that writes down what it was asked to open.
  explicit Session(bool with_stack, bool recording_opener = true);
  // Ends whatever the session's launches left running, so a test that stopped half-way leaves
  // nothing to the next one (a program that registers with the next test's tray host).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Debian's nginx and php-cgi in the home, every port free; nothing runs yet.
  void add_stack();

  // The session's folders, the data folder `data` when given, the control socket and
  // `extra_env`.
  std::vector<platform::EnvVar> environment(
      const std::optional<std::filesystem::path>& data = {}) const;
  // More variables for every launch, after the session's own.
  std::vector<platform::EnvVar> extra_env;
  std::string marker() const;
  // Kills every process of the session's launches, and of what they started in turn (they all
  // inherit its runtime folder); whether they were all gone within 30 s.
  bool end_processes() const;

  // This build's program, started with `args` in the session.
  platform::Child launch(const std::vector<std::string>& args,
                         const std::optional<std::filesystem::path>& data = {}) const;
  // `program` (a copy of it, or a link to one) started in the session with `extra` in its
  // environment.
  platform::Child launch_program(const std::filesystem::path& program,
                                 const std::vector<platform::EnvVar>& extra) const;

 private:
  platform::Child start(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::vector<platform::EnvVar>& env) const;
};

}  // namespace velnar::test
