#include "tests/support/velnar_invoke.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "tests/support/fake_shell.hpp"

extern char** environ;  // NOLINT: the process environment, handed to the child

namespace velnar::test {

namespace {

using Json = nlohmann::ordered_json;

Json parse_json(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    throw std::runtime_error("velnar-invoke printed no JSON: " + text + " (" + e.what() + ")");
  }
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes whole lines under one lock, so replies and events from different threads never mix.
class LinePrinter {
 public:
  explicit LinePrinter(std::FILE* out) : m_out(out) {}
  void print(const Json& line) {
    std::lock_guard lock(m_mutex);
    std::fputs(dump(line).c_str(), m_out);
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
    return Json::parse(text);
  } catch (const Json::exception&) {
    return Json(text);
  }
}

// An unlinked temporary file that the child writes to and the parent reads back.
class CaptureFile {
 public:
  CaptureFile() {
    char name[] = "/tmp/velnar-invoke-XXXXXX";
    m_fd = ::mkostemp(name, O_CLOEXEC);
    if (m_fd < 0) throw std::runtime_error(std::string("mkostemp: ") + std::strerror(errno));
    ::unlink(name);
  }
  ~CaptureFile() { ::close(m_fd); }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  int fd() const { return m_fd; }
  std::string read_all() const {
    std::string text;
    char buffer[65536];
    ::lseek(m_fd, 0, SEEK_SET);
    for (;;) {
      const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int m_fd = -1;
};

std::filesystem::path invoke_program() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running test program: " + ec.message());
  return self.parent_path() / "velnar-invoke";
}

}  // namespace

std::string InvokeLine::text() const {
  const Json value = parse_json(json);
  if (!value.is_string()) throw std::runtime_error("not a JSON string: " + json);
  return value.get<std::string>();
}

std::string InvokeLine::error_code() const {
  const Json value = parse_json(json);
  return value.is_object() ? value.value("code", "") : "";
}

std::string InvokeLine::error_detail() const {
  const Json value = parse_json(json);
  return value.is_object() ? value.value("detail", "") : "";
}

std::vector<InvokeLine> InvokeOutput::replies() const {
  std::vector<InvokeLine> out;
  for (const InvokeLine& line : lines) {
    if (!line.event) out.push_back(line);
  }
  return out;
}

std::vector<InvokeLine> InvokeOutput::events(std::string_view name) const {
  std::vector<InvokeLine> out;
  for (const InvokeLine& line : lines) {
    if (line.event && (name.empty() || line.name == name)) out.push_back(line);
  }
  return out;
}

std::vector<InvokeLine> parse_invoke_lines(std::string_view text) {
  std::vector<InvokeLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string raw(text.substr(start, end - start));
    start = end + 1;
    if (raw.empty()) continue;
    const Json value = parse_json(raw);
    InvokeLine line;
    if (value.is_object() && value.size() == 2 && value.contains("event") &&
        value["event"].is_string() && value.contains("payload")) {
      line.event = true;
      line.name = value["event"].get<std::string>();
      line.json = dump(value["payload"]);
    } else if (value.is_object() && value.size() == 3 && value.contains("command") &&
               value["command"].is_string() && value.contains("ok") && value["ok"].is_boolean() &&
               value.contains(value["ok"].get<bool>() ? "value" : "error")) {
      line.name = value["command"].get<std::string>();
      line.ok = value["ok"].get<bool>();
      line.json = dump(value[line.ok ? "value" : "error"]);
    } else {
      throw std::runtime_error("unexpected velnar-invoke line: " + raw);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

InvokeOutput run_velnar_invoke(const std::filesystem::path& home, const std::filesystem::path& data,
                               const std::vector<InvokeCall>& calls,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string program = invoke_program().string();
  std::vector<std::string> args = {program};
  for (const InvokeCall& call : calls) {
    args.push_back(call.command);
    args.push_back(call.args);
  }

  std::map<std::string, std::string> overrides = {{"VELNAR_HOME", home.string()},
                                                  {"VELNAR_DATA", data.string()}};
  for (const auto& [name, value] : env)
    overrides[name] = value;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (!overrides.contains(name)) environment.emplace_back(text);
  }
  for (const auto& [name, value] : overrides)
    environment.push_back(name + "=" + value);

  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  CaptureFile out;
  CaptureFile err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }

  InvokeOutput output;
  output.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  output.stderr_text = err.read_all();
  output.lines = parse_invoke_lines(out.read_all());
  return output;
}

int run_invoke_calls(FakeShell& shell, const std::vector<InvokeCall>& calls, std::FILE* out,
                     std::chrono::milliseconds timeout) {
  std::vector<platform::InvokeBody> bodies;
  for (const InvokeCall& call : calls) {
    auto body = platform::InvokeBody::parse(call.args);
    if (!body) {
      std::fprintf(stderr, "velnar-invoke: the arguments of %s are not JSON: %s\n",
                   call.command.c_str(), body.error().message.c_str());
      return 2;
    }
    bodies.push_back(std::move(*body));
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
  shell.set_reply_listener([printer](const std::string& command, const platform::InvokeReply& r) {
    Json line = Json::object();
    line["command"] = command;
    line["ok"] = r.ok;
    line[r.ok ? "value" : "error"] = embedded(r.json);
    printer->print(line);
  });

  int status = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto call = shell.invoke(calls[i].command, bodies[i]);
    if (!call->wait(timeout)) {
      std::fprintf(stderr, "velnar-invoke: no reply from %s within %lld ms\n",
                   calls[i].command.c_str(), static_cast<long long>(timeout.count()));
      status = 1;
      break;
    }
  }
  shell.set_event_listener({});
  shell.set_reply_listener({});
  return status;
}

}  // namespace velnar::test
