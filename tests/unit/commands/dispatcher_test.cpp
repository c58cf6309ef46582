/*
 * Checks the command dispatcher with a sample table whose bodies cover each run mode and argument
 * type, and then checks the production table against the interface's command list. Each test
 * invokes a command through the fake shell, whose invoke handler passes the message to the
 * Dispatcher; the dispatcher finds the entry by name, reads each listed key from the JSON body
 * into the body's parameter type, runs the body and replies with its result or an error object.
 * Sample bodies count their runs in the managed SampleState, so the argument tests can show that
 * no body ran. Async bodies run on the fixture's own TaskRuntime, which is reset in TearDown.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commands/command.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/interface_commands.hpp"
#include "tests/support/json_text.hpp"

// A sample table that exercises every argument type and way of running. Several names are
// production names on purpose: the matching rule is stated with them.

namespace velnar {

// These texts are the only spellings the argument reader accepts for the enum, case-sensitive, and
// its error lists them in this order.
enum class SampleService { Nginx, Mariadb };
template <>
struct EnumTexts<SampleService> {
  static constexpr EnumText<SampleService> values[] = {{"nginx", SampleService::Nginx},
                                                       {"mariadb", SampleService::Mariadb}};
};

// A record argument: name and size are required fields, php may be absent or null.
struct SampleRequest {
  std::string name;
  std::optional<std::string> php;
  std::int64_t size = 0;
};
template <>
struct JsonArg<SampleRequest> {
  // The fields are read in order and the first error is returned, so a record that lacks name
  // reports only that, whatever else is wrong.
  static ArgResult<SampleRequest> read(const nlohmann::json& value) {
    auto record = RecordReader::open(value, "SampleRequest");
    if (!record) return std::unexpected(record.error());
    auto name = record->field<std::string>("name");
    if (!name) return std::unexpected(name.error());
    auto php = record->optional_field<std::string>("php");
    if (!php) return std::unexpected(php.error());
    auto size = record->field<std::int64_t>("size");
    if (!size) return std::unexpected(size.error());
    return SampleRequest{std::move(*name), std::move(*php), *size};
  }
};

namespace {

// Managed on the app and passed to bodies whose "state" key names it; body_runs lets tests prove
// that an argument error stopped before any body ran.
struct SampleState {
  std::map<std::int64_t, std::string> projects = {{5, "shop"}};
  std::atomic<int> body_runs = 0;
};
// Never passed to manage(), so it provokes the state-not-managed errors.
struct NeverManaged {};

// Holds async bodies until the test opens it.
std::promise<void>* g_gate = nullptr;

// The run is counted first, then an id absent from the map is answered not_found; -1 is a valid
// i64, so it reaches this path.
Result<nlohmann::ordered_json> get_project(SampleState& state, std::int64_t id) {
  ++state.body_runs;
  auto it = state.projects.find(id);
  if (it == state.projects.end()) return fail(AppError::not_found(fmt::format("proje #{}", id)));
  return nlohmann::ordered_json{{"id", id}, {"name", it->second}};
}

std::int64_t wp_login(SampleState& state, std::int64_t id) {
  ++state.body_runs;
  return id;
}

// Takes the context instead of state and reaches SampleState through the app; enabled is only
// there to test boolean reading.
void set_update_auto_check(const CommandContext& context, bool enabled) {
  ++context.app.state<SampleState>().body_runs;
  (void)enabled;
}

// An empty URL is the only refused input, giving the invalid_input reply the tests compare.
Status open_url(const std::string& url) {
  if (url.empty()) return fail(AppError::invalid_input("izin verilmeyen adres"));
  return ok();
}

// The enum is written back through its text, so Mariadb with 65535 gives "mariadb:65535".
Result<std::string> set_service_port(SampleState& state, SampleService id, std::uint16_t port) {
  ++state.body_runs;
  return fmt::format("{}:{}", enum_text(id), port);
}

// Keeps the last limit seen; tests preset it to 7, so a stale value cannot pass for std::nullopt.
std::optional<std::uint32_t> g_last_limit;
Result<std::vector<std::string>> recent_events(SampleState& state,
                                               std::optional<std::uint32_t> limit) {
  ++state.body_runs;
  g_last_limit = limit;
  return std::vector<std::string>{};
}

// Echoes the optional, so an absent or null version replies JSON null.
std::optional<std::string> set_project_php(std::int64_t id, std::optional<std::string> version) {
  (void)id;
  return version;
}

std::string inspect_folder(const std::filesystem::path& path) {
  return path.string();
}

// The context carries the command name and the calling window; the body emits one task-output
// event and echoes the request, with an absent php as JSON null.
Result<nlohmann::ordered_json> create_project(const CommandContext& context,
                                              const SampleRequest& request,
                                              const std::string& task_id) {
  context.app.emit("velnar:task-output",
                   nlohmann::ordered_json{{"taskId", task_id}, {"line", request.name}});
  return nlohmann::ordered_json{
      {"name", request.name},
      {"php", request.php ? nlohmann::ordered_json(*request.php) : nlohmann::ordered_json()},
      {"size", request.size},
      {"command", context.command},
      {"window", context.window}};
}

// Blocks on the promise the test sets, so the test can see the call handled but not yet answered.
std::string async_gate() {
  g_gate->get_future().wait();
  return "opened";
}

// The same exception as sync_throws, but thrown on a task, which changes the reply text from
// "command ..." to "task ...".
int async_throws() {
  throw std::runtime_error("boom");
}
int sync_throws() {
  throw std::runtime_error("boom");
}

// The state lookup fails inside the running task, unlike missing_state, whose state is fetched
// while the arguments are read.
void async_needs_state(const CommandContext& context) {
  (void)context.app.state<NeverManaged>();
}

// The "state" key makes the dispatcher fetch NeverManaged before the body runs, which is answered
// with the state-not-managed text.
Status missing_state(NeverManaged& state) {
  (void)state;
  return ok();
}

// Each entry gives the name, run mode, body and the argument keys in parameter order; a
// CommandContext parameter takes no key.
constexpr std::array kSamples = {
    command<"get_project", RunMode::Inline, &get_project, "state", "id">(),
    command<"wp_login", RunMode::Inline, &wp_login, "state", "id">(),
    command<"set_update_auto_check", RunMode::Inline, &set_update_auto_check, "enabled">(),
    command<"open_url", RunMode::Sync, &open_url, "url">(),
    command<"set_service_port", RunMode::Inline, &set_service_port, "state", "id", "port">(),
    command<"recent_events", RunMode::Inline, &recent_events, "state", "limit">(),
    command<"set_project_php", RunMode::Async, &set_project_php, "id", "version">(),
    command<"inspect_folder", RunMode::Sync, &inspect_folder, "path">(),
    command<"create_project", RunMode::Async, &create_project, "request", "taskId">(),
    command<"async_gate", RunMode::Async, &async_gate>(),
    command<"async_throws", RunMode::Async, &async_throws>(),
    command<"sync_throws", RunMode::Sync, &sync_throws>(),
    command<"async_needs_state", RunMode::Async, &async_needs_state>(),
    command<"missing_state", RunMode::Sync, &missing_state, "state">(),
};
// Checked at compile time, so a duplicate name cannot enter the table.
static_assert(command_names_distinct(kSamples));

using test::FakeShell;

// The runtime is declared before the dispatcher that holds a reference to it, so it is built
// first.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_app.manage_new<SampleState>();
    m_shell->set_invoke_handler(
        [this](platform::InvokeMessage& message) { return m_dispatcher.invoke(message); });
  }
  // Resetting the runtime first ends its tasks while the shell and the dispatcher still exist.
  void TearDown() override { m_runtime.reset(); }

  // Returns a default-constructed reply when none arrived, so the checks that follow fail instead
  // of reading nothing.
  platform::InvokeReply call(std::string command, std::string_view args) {
    auto pending = m_shell->invoke(std::move(command), args);
    EXPECT_TRUE(pending->wait());
    return pending->reply().value_or(platform::InvokeReply{});
  }
  // The SampleState managed in SetUp, read to check body_runs.
  SampleState& state() { return m_app.state<SampleState>(); }

  std::shared_ptr<FakeShell> m_shell = FakeShell::create();
  platform::AppHandle m_app = m_shell->app();
  std::optional<platform::TaskRuntime> m_runtime{std::in_place};
  Dispatcher m_dispatcher{kSamples, *m_runtime};
};

// Error text replies come back as JSON strings, so the expected text is encoded the same way
// before comparing.
std::string json_string(std::string_view text) {
  return test::dump_json(nlohmann::json(std::string(text)));
}

// The sample names run from 8 bytes (wp_login) to 21 (set_update_auto_check). Lookup is by exact
// name: a prefix, an extension, a case change and empty text all miss, are not handled, get a
// "Command ... not found" string and run no body.
TEST_F(DispatchTest, MatchesNamesOfEightToTwentyOneBytesExactly) {
  for (const char* name :
       {"get_projects", "Get_project", "wp_logi", "set_update_auto_check_", "", "get_projec"}) {
    auto pending = m_shell->invoke(name, "{}");
    EXPECT_FALSE(pending->handled()) << name;
    EXPECT_EQ(pending->reply()->json, json_string(fmt::format("Command {} not found", name)));
  }
  EXPECT_EQ(m_dispatcher.find("wp_logi"), nullptr);
  EXPECT_EQ(m_dispatcher.find("set_update_auto_checks"), nullptr);
  for (const char* name : {"wp_login", "open_url", "set_update_auto_check"}) {
    ASSERT_NE(m_dispatcher.find(name), nullptr) << name;
    EXPECT_EQ(m_dispatcher.find(name)->name, name);
  }
  EXPECT_EQ(state().body_runs, 0);
}

TEST_F(DispatchTest, RepliesWithTheResultOrTheErrorObject) {
  auto found = call("get_project", R"({"id":5})");
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.json, R"({"id":5,"name":"shop"})");

  // A negative id is a valid integer: the body runs and answers not found.
  auto missing = call("get_project", R"({"id":-1})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"({"code":"not_found","detail":"bulunamadı: proje #-1"})");

  EXPECT_EQ(call("set_update_auto_check", R"({"enabled":true})").json, "null");
  EXPECT_EQ(call("open_url", R"({"url":""})").json,
            R"({"code":"invalid_input","detail":"geçersiz istek: izin verilmeyen adres"})");
  EXPECT_EQ(call("set_service_port", R"({"id":"mariadb","port":65535})").json,
            R"("mariadb:65535")");
  EXPECT_EQ(call("set_project_php", R"({"id":1,"version":"8.3"})").json, R"("8.3")");
  EXPECT_EQ(call("inspect_folder", R"({"path":"/srv/shop"})").json, R"("/srv/shop")");
}

// One failing call and its expected reply text.
struct ArgCase {
  const char* command;
  const char* args;
  const char* error;  // the whole reply text
};

class ArgumentErrorTest : public DispatchTest, public ::testing::WithParamInterface<ArgCase> {};

// Every case fails before a body runs; the reply names the first failing key and the command, then
// the reason.
TEST_P(ArgumentErrorTest, IsAnsweredWithTheKeyTheCommandAndTheReason) {
  const ArgCase& c = GetParam();
  auto reply = call(c.command, c.args);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json_string(c.error));
  EXPECT_EQ(state().body_runs, 0);
}

// Integers are range-checked for each type, so i64 refuses 9223372036854775808, u16 refuses 70000
// and -1, and u32 refuses 4294967296; floating values are refused even when whole, like 5.0. The
// body [5] is not an object, so the key counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Texts, ArgumentErrorTest,
    ::testing::Values(
        ArgCase{"get_project", "{}",
                "invalid args `id` for command `get_project`: command get_project missing required "
                "key id"},
        ArgCase{"get_project", "[5]",
                "invalid args `id` for command `get_project`: command get_project missing required "
                "key id"},
        ArgCase{"get_project", R"({"id":"5"})",
                "invalid args `id` for command `get_project`: invalid type: string \"5\", expected "
                "i64"},
        ArgCase{"get_project", R"({"id":5.5})",
                "invalid args `id` for command `get_project`: invalid type: floating point `5.5`, "
                "expected i64"},
        ArgCase{"get_project", R"({"id":5.0})",
                "invalid args `id` for command `get_project`: invalid type: floating point `5.0`, "
                "expected i64"},
        ArgCase{"get_project", R"({"id":null})",
                "invalid args `id` for command `get_project`: invalid type: null, expected i64"},
        ArgCase{"get_project", R"({"id":9223372036854775808})",
                "invalid args `id` for command `get_project`: invalid value: integer "
                "`9223372036854775808`, expected i64"},
        ArgCase{"set_service_port", R"({"id":"nginx","port":70000})",
                "invalid args `port` for command `set_service_port`: invalid value: integer "
                "`70000`, expected u16"},
        ArgCase{"set_service_port", R"({"id":"nginx","port":-1})",
                "invalid args `port` for command `set_service_port`: invalid value: integer `-1`, "
                "expected u16"},
        // Reading stops at the first argument that fails.
        ArgCase{"set_service_port", R"({"id":"apache","port":70000})",
                "invalid args `id` for command `set_service_port`: unknown variant `apache`, "
                "expected `nginx` or `mariadb`"},
        ArgCase{"set_service_port", R"({"id":"Nginx","port":80})",
                "invalid args `id` for command `set_service_port`: unknown variant `Nginx`, "
                "expected `nginx` or `mariadb`"},
        ArgCase{"set_service_port", R"({"id":1,"port":80})",
                "invalid args `id` for command `set_service_port`: invalid type: integer `1`, "
                "expected `nginx` or `mariadb`"},
        ArgCase{"recent_events", R"({"limit":2.5})",
                "invalid args `limit` for command `recent_events`: invalid type: floating point "
                "`2.5`, expected u32"},
        ArgCase{"recent_events", R"({"limit":-1})",
                "invalid args `limit` for command `recent_events`: invalid value: integer `-1`, "
                "expected u32"},
        ArgCase{"recent_events", R"({"limit":4294967296})",
                "invalid args `limit` for command `recent_events`: invalid value: integer "
                "`4294967296`, expected u32"},
        ArgCase{"set_update_auto_check", R"({"enabled":"true"})",
                "invalid args `enabled` for command `set_update_auto_check`: invalid type: string "
                "\"true\", expected a boolean"},
        ArgCase{"open_url", R"({"url":["x"]})",
                "invalid args `url` for command `open_url`: invalid type: sequence, expected a "
                "string"},
        ArgCase{"inspect_folder", R"({"path":{}})",
                "invalid args `path` for command `inspect_folder`: invalid type: map, expected "
                "path string"},
        ArgCase{"set_project_php", R"({"id":1,"version":8.3})",
                "invalid args `version` for command `set_project_php`: invalid type: floating "
                "point `8.3`, expected a string"},
        ArgCase{"create_project", R"({"request":{"php":"8.3","size":1},"taskId":"t"})",
                "invalid args `request` for command `create_project`: missing field `name`"},
        ArgCase{"create_project", R"({"request":{"name":"a","size":true},"taskId":"t"})",
                "invalid args `request` for command `create_project`: field `size`: invalid type: "
                "boolean `true`, expected i64"},
        ArgCase{"create_project", R"({"request":"a","taskId":"t"})",
                "invalid args `request` for command `create_project`: invalid type: string \"a\", "
                "expected struct SampleRequest"},
        ArgCase{"missing_state", "{}",
                "state not managed for field `state` on command `missing_state`. You must call "
                "`.manage()` before using this command"}));

// A bytes payload carries no keys: a required key fails with its own text, while an optional key
// reads as absent and the body runs.
TEST_F(DispatchTest, RawBytesBodyFailsRequiredKeysAndGivesOptionalsNoValue) {
  auto raw = m_shell->invoke("get_project", platform::InvokeBody::raw({1, 2, 3}));
  ASSERT_TRUE(raw->wait());
  EXPECT_EQ(raw->reply()->json,
            json_string("invalid args `id` for command `get_project`: command get_project expected "
                        "a value for key id but the IPC call used a bytes payload"));

  g_last_limit = 7;
  auto events = m_shell->invoke("recent_events", platform::InvokeBody::raw({}));
  ASSERT_TRUE(events->wait());
  EXPECT_TRUE(events->reply()->ok);
  EXPECT_EQ(g_last_limit, std::nullopt);
}

// A body that is not an object (null, an array, a string) also leaves optionals without a value;
// 4294967295, the largest u32, is accepted.
TEST_F(DispatchTest, OptionalArgumentsAbsentOrNullHaveNoValue) {
  EXPECT_EQ(call("set_project_php", R"({"id":1})").json, "null");
  EXPECT_EQ(call("set_project_php", R"({"id":1,"version":null})").json, "null");
  for (const char* args : {"{}", R"({"limit":null})", "null", "[1]", R"("x")"}) {
    g_last_limit = 7;
    EXPECT_TRUE(call("recent_events", args).ok) << args;
    EXPECT_EQ(g_last_limit, std::nullopt) << args;
  }
  EXPECT_TRUE(call("recent_events", R"({"limit":4294967295})").ok);
  EXPECT_EQ(g_last_limit, 4294967295u);
}

// Called directly because no table entry has an empty key.
TEST(KeyLookupTest, AnEmptyKeyHasItsOwnText) {
  auto value =
      command_detail::required_value("some_command", "", *platform::InvokeBody::parse(R"({"":1})"));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(),
            "command some_command has an argument with no name with a non-optional value");
}

// handled() true while replied() is false shows that invoke returned before the body ended; the
// reply then comes from another thread.
TEST_F(DispatchTest, AsyncCommandsReplyLaterFromAWorkerThread) {
  std::promise<void> gate;
  g_gate = &gate;
  auto pending = m_shell->invoke("async_gate", "{}");
  // The dispatcher has returned; the task is still held at the gate.
  EXPECT_TRUE(pending->handled());
  EXPECT_FALSE(pending->replied());
  gate.set_value();
  ASSERT_TRUE(pending->wait());
  EXPECT_EQ(pending->reply()->json, R"("opened")");
  EXPECT_NE(pending->reply_thread(), std::this_thread::get_id());
  g_gate = nullptr;

  // An argument error of an async command is the task's reply too.
  auto bad = m_shell->invoke("set_project_php", R"({"id":"1"})");
  EXPECT_TRUE(bad->handled());
  ASSERT_TRUE(bad->wait());
  EXPECT_FALSE(bad->reply()->ok);
}

// The window field shows the calling window, "main"; the event reaches the shell before the reply
// is checked.
TEST_F(DispatchTest, BodiesGetTheContextAndCanEmitEvents) {
  auto reply = call("create_project", R"({"request":{"name":"blog","size":3},"taskId":"t1"})");
  EXPECT_EQ(reply.json,
            R"({"name":"blog","php":null,"size":3,"command":"create_project","window":"main"})");
  ASSERT_EQ(m_shell->events().size(), 1u);
  EXPECT_EQ(m_shell->events()[0].name, "velnar:task-output");
  EXPECT_EQ(m_shell->events()[0].payload, R"({"taskId":"t1","line":"blog"})");
}

// Three abnormal ends (a throwing task, a throwing sync body and a task whose state is missing)
// plus two normal calls; each must get exactly one reply.
TEST_F(DispatchTest, AbnormalEndsAreAnsweredAsInternalExactlyOnce) {
  std::vector<std::shared_ptr<test::FakeCall>> calls = {
      m_shell->invoke("async_throws", "{}"), m_shell->invoke("sync_throws", "{}"),
      m_shell->invoke("async_needs_state", "{}"), m_shell->invoke("get_project", R"({"id":5})"),
      m_shell->invoke("set_project_php", R"({"id":"x"})")};
  for (auto& pending : calls)
    ASSERT_TRUE(pending->wait()) << pending->command();
  m_runtime.reset();  // every task has ended: no late second reply can follow

  auto detail = [&](std::size_t i) {
    return test::parse_json(calls[i]->reply()->json).value("detail", "");
  };
  // The middle of the detail holds the task's identity, so only its start and end are compared.
  EXPECT_TRUE(detail(0).starts_with("iç hata: task ")) << detail(0);
  EXPECT_TRUE(detail(0).ends_with(" ended abnormally: boom")) << detail(0);
  EXPECT_EQ(detail(1), "iç hata: command sync_throws ended abnormally: boom");
  // The detail ends with the fully qualified name of NeverManaged, including the anonymous
  // namespace.
  EXPECT_TRUE(
      detail(2).ends_with("state() called before manage() for velnar::(anonymous "
                          "namespace)::NeverManaged"))
      << detail(2);
  for (auto& pending : calls)
    EXPECT_EQ(pending->reply_count(), 1) << pending->command();
}

// A command as one line, "name mode key,key", so that a dropped, added, renamed or changed command
// names itself in the failure.
std::string command_line(std::string_view name, RunMode mode,
                         const std::vector<std::string>& keys) {
  // Indexed by the enum's value, so it relies on Inline, Sync and Async being 0, 1 and 2.
  static constexpr std::array kModes = {"inline", "sync", "async"};
  return fmt::format("{} {} {}", name, kModes[static_cast<std::size_t>(mode)],
                     fmt::join(keys, ","));
}

// The interface's list has 62 commands: 7 inline, 18 sync and 37 async. Only the ones for the
// build target are turned into sorted lines and compared with the production table, so any
// difference names the command.
TEST(DispatchTableTest, TheProductionTableIsTheInterfacesCommandTable) {
  const std::vector<test::InterfaceCommand> listed = test::interface_commands();
  ASSERT_EQ(listed.size(), 62u);
  std::map<RunMode, int> modes;
  for (const auto& command : listed)
    ++modes[command.mode];
  EXPECT_EQ(modes, (std::map<RunMode, int>{
                       {RunMode::Inline, 7}, {RunMode::Sync, 18}, {RunMode::Async, 37}}));

  std::vector<std::string> expected;
  for (const auto& command : test::interface_commands_for(platform::kTarget))
    expected.push_back(command_line(command.name, command.mode, command.keys));
  std::vector<std::string> table;
  for (const CommandEntry& entry : command_table()) {
    table.push_back(command_line(entry.name, entry.mode,
                                 std::vector<std::string>(entry.keys.begin(), entry.keys.end())));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table, expected);

  // The production dispatcher accepts the table (it ends the process on a bad one).
  Dispatcher production(command_table(), platform::TaskRuntime::shared());
  EXPECT_EQ(production.find("no_command"), nullptr);
}

}  // namespace
}  // namespace velnar
