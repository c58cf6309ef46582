/*
 * Drives the headless command runner from both ends. run_velnar_invoke starts the velnar-invoke
 * program found next to the running test executable, passes each call as a command word followed
 * by its JSON arguments (or an @file for long ones), captures both output streams in a temporary
 * folder and parses standard output into InvokeLine values. run_invoke_calls is the program's own
 * side: it hooks listeners onto a FakeShell that print every event, opener hand-off and reply as
 * one JSON line, then invokes the calls in turn. parse_invoke_lines tells the line forms apart by
 * their exact members, and InvokeOutput and task_runs filter or group the parsed lines. All
 * listeners share one LinePrinter, so lines from different threads never interleave.
 */
#include "tests/support/velnar_invoke.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "platform/process.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

namespace {

using Json = nlohmann::ordered_json;

// A parse failure is rethrown with a prefix naming velnar-invoke, so a broken line shows up as a
// fault in the program's output.
Json printed_json(const std::string& text) {
  try {
    return parse_ordered_json(text);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("velnar-invoke printed no JSON: ") + e.what());
  }
}

// Writes whole lines under one lock, so replies and events from different threads never mix.
class LinePrinter {
 public:
  explicit LinePrinter(std::FILE* out) : m_out(out) {}
  // Flushing after every line lets a reader of a pipe see each reply or event as soon as it is
  // printed.
  void print(const Json& line) {
    std::lock_guard lock(m_mutex);
    std::fputs(dump_json(line).c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
  }

 private:
  std::mutex m_mutex;
  std::FILE* m_out;
};

// A JSON text the shell produced; kept as a string should it ever not parse.
Json embedded(const std::string& text) {
  try {
    return parse_ordered_json(text);
  } catch (const std::runtime_error&) {
    // The printed line stays one valid JSON value either way, which parse_invoke_lines depends on.
    return Json(text);
  }
}

// Looks for velnar-invoke in the folder of the running test executable, using the Linux
// /proc/self/exe link; throws when that link cannot be read.
std::filesystem::path invoke_program() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running test program: " + ec.message());
  return self.parent_path() / "velnar-invoke";
}

}  // namespace

// Throws when `json` does not parse, and also when it parses to anything other than a string.
std::string InvokeLine::text() const {
  const Json value = printed_json(json);
  if (!value.is_string()) throw std::runtime_error("not a JSON string: " + json);
  return value.get<std::string>();
}

std::string InvokeLine::error_code() const {
  const Json value = printed_json(json);
  // Gives the empty string when `json` is not an object or the object has no "code" member.
  return value.is_object() ? value.value("code", "") : "";
}

std::string InvokeLine::error_detail() const {
  const Json value = printed_json(json);
  return value.is_object() ? value.value("detail", "") : "";
}

// Replies are the lines that are neither events nor opener lines, kept in output order.
std::vector<InvokeLine> InvokeOutput::replies() const {
  std::vector<InvokeLine> out;
  for (const InvokeLine& line : lines) {
    if (!line.event && !line.opened) out.push_back(line);
  }
  return out;
}

std::vector<InvokeLine> InvokeOutput::events(std::string_view name) const {
  std::vector<InvokeLine> out;
  for (const InvokeLine& line : lines) {
    // An empty name matches every event.
    if (line.event && (name.empty() || line.name == name)) out.push_back(line);
  }
  return out;
}

std::vector<std::string> InvokeOutput::opened() const {
  std::vector<std::string> out;
  for (const InvokeLine& line : lines) {
    if (line.opened) out.push_back(line.name);
  }
  return out;
}

nlohmann::json TaskRun::value() const {
  return parse_json(reply.json);
}

// The vector starts with one open run that collects task-output lines; each reply closes the
// current run and opens a new one, and pop_back drops the last run, which no reply closed.
// Example: output, reply A, output, output, reply B gives run A with one line and run B with two.
// Task output after the last reply is dropped, and empty output yields no runs.
std::vector<TaskRun> task_runs(const InvokeOutput& output) {
  std::vector<TaskRun> runs(1);
  for (const InvokeLine& line : output.lines) {
    if (line.opened) continue;
    if (line.event) {
      if (line.name == "velnar:task-output") {
        // at("line") throws when a task-output payload has no "line" member.
        runs.back().lines.push_back(parse_json(line.json).at("line").get<std::string>());
      }
    } else {
      runs.back().reply = line;
      runs.emplace_back();
    }
  }
  runs.pop_back();
  return runs;
}

// Splits the text on newlines, skipping empty lines, so a trailing newline adds nothing. Each line
// must match exactly one form by its member count and member types; any other line makes the whole
// parse throw.
std::vector<InvokeLine> parse_invoke_lines(std::string_view text) {
  std::vector<InvokeLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string raw(text.substr(start, end - start));
    // When the last line has no newline, start moves past text.size() and the loop ends.
    start = end + 1;
    if (raw.empty()) continue;
    const Json value = printed_json(raw);
    InvokeLine line;
    if (value.is_object() && value.size() == 2 && value.contains("event") &&
        value["event"].is_string() && value.contains("payload")) {
      line.event = true;
      line.name = value["event"].get<std::string>();
      line.json = dump_json(value["payload"]);
    } else if (value.is_object() && value.size() == 1 && value.contains("opened") &&
               value["opened"].is_string()) {
      line.opened = true;
      // Opener lines leave `json` empty; the opened text is stored only in `name`.
      line.name = value["opened"].get<std::string>();
    } else if (value.is_object() && value.size() == 3 && value.contains("command") &&
               value["command"].is_string() && value.contains("ok") && value["ok"].is_boolean() &&
               value.contains(value["ok"].get<bool>() ? "value" : "error")) {
      // The reply form requires exactly three members, with "value" present when ok is true and
      // "error" present when it is false.
      line.name = value["command"].get<std::string>();
      line.ok = value["ok"].get<bool>();
      line.json = dump_json(value[line.ok ? "value" : "error"]);
    } else {
      throw std::runtime_error("unexpected velnar-invoke line: " + raw);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

InvokeOutput run_velnar_invoke(const std::filesystem::path& home, const std::filesystem::path& data,
                               const std::vector<InvokeCall>& calls,
                               const std::vector<std::pair<std::string, std::string>>& env,
                               const std::vector<std::string>& launcher) {
  const std::string program = invoke_program().string();

  // Argument files and both captured output streams live in this temporary folder.
  TempDir capture;
  platform::SpawnRequest request;
  request.program = program;
  // With a launcher, its first element becomes the program and velnar-invoke's path goes after the
  // launcher's own arguments, so the launcher is the one that starts it.
  if (!launcher.empty()) {
    request.program = launcher.front();
    request.args.assign(launcher.begin() + 1, launcher.end());
    request.args.push_back(program);
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    request.args.push_back(calls[i].command);
    // Arguments of up to kLongArgs bytes (64 KiB) go on the command line; longer ones are written
    // to args-<index>.json and passed as @path.
    if (calls[i].args.size() <= kLongArgs) {
      request.args.push_back(calls[i].args);
      continue;
    }
    const std::filesystem::path file = capture / fmt::format("args-{}.json", i);
    write_file(file, calls[i].args);
    request.args.push_back(fmt::format("@{}", file.string()));
  }
  request.env = {{"VELNAR_HOME", home.string()}, {"VELNAR_DATA", data.string()}};
  for (const auto& [name, value] : env)
    request.env.push_back({name, value});
  request.out = platform::Redirect::truncate(capture / "stdout");
  request.err = platform::Redirect::truncate(capture / "stderr");
  auto child = platform::spawn(request);
  if (!child) throw std::runtime_error("cannot start " + program + ": " + child.error().message());
  const auto status = child->wait();
  if (!status)
    throw std::runtime_error("cannot wait for " + program + ": " + status.error().message());

  InvokeOutput output;
  // A child that a signal ended reports -1; otherwise its exit code is used.
  output.status = status->signal == 0 ? status->code : -1;
  output.stderr_text = read_file(capture / "stderr");
  // Standard output is parsed only after the child has exited, so it is complete; an unexpected
  // line throws here.
  output.lines = parse_invoke_lines(read_file(capture / "stdout"));
  return output;
}

int run_invoke_calls(FakeShell& shell, const std::vector<InvokeCall>& calls, std::FILE* out,
                     std::chrono::milliseconds timeout) {
  // Text that is no JSON at all is a mistake of the command line; JSON that the shell's strict
  // parse refuses (nested too deep) goes to the shell, which answers it as it would a page.
  for (const InvokeCall& call : calls) {
    // Every call's arguments are checked before any command runs, so one bad argument late in the
    // list means no call runs and the exit status is 2.
    if (!is_json_text(call.args)) {
      std::fprintf(stderr, "velnar-invoke: the arguments of %s are not JSON\n",
                   call.command.c_str());
      return 2;
    }
  }

  // The listeners may run after this returns (a task that is still working), so they own the
  // printer.
  auto printer = std::make_shared<LinePrinter>(out);
  shell.set_event_listener([printer](const FakeEvent& event) {
    Json line = Json::object();
    line["event"] = event.name;
    line["payload"] = embedded(event.payload);
    printer->print(line);
  });
  shell.set_opener_listener([printer](const std::string& text) {
    Json line = Json::object();
    line["opened"] = text;
    printer->print(line);
  });
  shell.set_reply_listener([printer](const std::string& command, const platform::InvokeReply& r) {
    Json line = Json::object();
    line["command"] = command;
    line["ok"] = r.ok;
    line[r.ok ? "value" : "error"] = embedded(r.json);
    printer->print(line);
  });

  int status = 0;
  // The calls run strictly one after another: each must get its reply before the next is invoked.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Arguments the shell cannot read get its refusal as their reply, as a page's would.
    auto call = shell.invoke(calls[i].command, std::string_view(calls[i].args));
    if (!call->wait(timeout)) {
      std::fprintf(stderr, "velnar-invoke: no reply from %s within %lld ms\n",
                   calls[i].command.c_str(), static_cast<long long>(timeout.count()));
      // The first timeout stops the loop, so later calls are never invoked, and the status becomes
      // 1.
      status = 1;
      break;
    }
  }
  shell.set_event_listener({});
  shell.set_opener_listener({});
  shell.set_reply_listener({});
  return status;
}

}  // namespace velnar::test
