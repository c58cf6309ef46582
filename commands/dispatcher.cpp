/*
 * Routes an invoke message to its CommandEntry and guarantees the call one reply. The constructor
 * sorts entries into buckets by name length so that find compares only names of equal length.
 * invoke runs Inline and Sync bodies on the calling thread and catches their exceptions. Async
 * bodies go to the task runtime, whose failure callback, or a failed spawn, turns into an internal
 * error. The command_detail helpers are shared with the argument reading and reply code: JSON text
 * for each result type, and the argument lookups with their error texts.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>

#include "platform/clip.hpp"
#include "platform/json.hpp"

namespace velnar {

namespace command_detail {

void reply_json(const platform::InvokeResolver& resolver, std::string json_text) {
  resolver.resolve(std::move(json_text));
}

void reply_error(const platform::InvokeResolver& resolver, const AppError& error) {
  // Rejects with the serialized AppError as JSON text, unlike the argument and missing-state
  // replies, which reject with a plain message.
  resolver.reject(platform::dump_json(serialize_app_error(error)));
}

void reply_arg_error(const platform::InvokeResolver& resolver, std::string_view command,
                     std::string_view key, const std::string& error) {
  resolver.reject_message(
      fmt::format("invalid args `{}` for command `{}`: {}", key, command, error));
}

void reply_state_missing(const platform::InvokeResolver& resolver, std::string_view command) {
  resolver.reject_message(fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before "
      "using this command",
      command));
}

// Each integer width is printed by fmt as bare digits, which is already valid JSON number text.
std::string to_json_text(bool value) {
  return value ? "true" : "false";
}
std::string to_json_text(std::int64_t value) {
  return fmt::format("{}", value);
}
std::string to_json_text(std::int32_t value) {
  return fmt::format("{}", value);
}
std::string to_json_text(std::uint32_t value) {
  return fmt::format("{}", value);
}
std::string to_json_text(std::uint64_t value) {
  return fmt::format("{}", value);
}

// Goes through nlohmann so quotes, backslashes and control characters are escaped as JSON string
// text.
std::string to_json_text(const std::string& value) {
  return platform::dump_json(nlohmann::json(value));
}

std::string to_json_text(const std::optional<std::string>& value) {
  // An empty optional becomes the JSON null literal; a present value is quoted like any string.
  return value ? to_json_text(*value) : "null";
}

std::string to_json_text(const std::vector<std::string>& value) {
  return platform::dump_json(nlohmann::json(value));
}

std::string to_json_text(const nlohmann::json& value) {
  return platform::dump_json(value);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return platform::dump_json(value);
}

// The checks run in a fixed order: empty key, byte payload, lookup, duplicate field, missing. A
// body that is not an object falls through to the missing-key error. For example, {"id":1,"id":2}
// is refused as a duplicate field, and {} gives "missing required key id".
ArgResult<const nlohmann::json*> required_value(std::string_view command, std::string_view key,
                                                const platform::InvokeBody& body) {
  if (key.empty()) {
    return std::unexpected(
        fmt::format("command {} has an argument with no name with a non-optional value", command));
  }
  if (body.is_raw()) {
    return std::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key));
  }
  if (const auto& object = body.value(); object.is_object()) {
    if (auto it = object.find(key); it != object.end()) {
      // A record with a field given twice is refused, not read with whichever value came last.
      if (auto field = body.repeated_field(key)) {
        return std::unexpected(fmt::format("duplicate field `{}`", platform::clip_text(*field)));
      }
      return &*it;
    }
  }
  return std::unexpected(fmt::format("command {} missing required key {}", command, key));
}

// Treats a byte payload, a non-object body, an absent key and an explicit null alike, returning
// nullptr so the caller can use its default; unlike required_value, it never reports an error.
const nlohmann::json* optional_value(std::string_view key, const platform::InvokeBody& body) {
  if (body.is_raw() || !body.value().is_object()) return nullptr;
  const auto& object = body.value();
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace command_detail

namespace {

void reply_internal(const platform::InvokeResolver& resolver, std::string text) {
  command_detail::reply_error(resolver, AppError::internal(std::move(text)));
}

}  // namespace

// The length check runs before any indexing, which keeps entry.name.size() within m_by_length,
// whose size is kMaxCommandName + 1. find runs before push_back, so a second entry with the same
// name is caught against the first.
Dispatcher::Dispatcher(std::span<const CommandEntry> table, platform::TaskRuntime& runtime)
    : m_runtime(&runtime) {
  for (const CommandEntry& entry : table) {
    if (entry.name.size() < kMinCommandName || entry.name.size() > kMaxCommandName) {
      fatal(fmt::format("command name of {} bytes: {}", entry.name.size(), entry.name));
    }
    if (find(entry.name) != nullptr) fatal(fmt::format("command {} given twice", entry.name));
    m_by_length[entry.name.size()].push_back(&entry);
  }
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
  // This guard is what keeps m_by_length[name.size()] in range for a name from outside, such as an
  // empty or overlong call name.
  if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
  for (const CommandEntry* entry : m_by_length[name.size()]) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}

bool Dispatcher::invoke(platform::InvokeMessage& message) const {
  const CommandEntry* entry = find(message.command);
  if (entry == nullptr) return false;
  // The message is moved out only after a match, so an unknown command leaves the caller's message
  // intact for other handlers.
  platform::InvokeMessage taken = std::move(message);

  if (entry->mode != RunMode::Async) {
    // A body that throws is a fault of the body; the call still gets its one reply.
    try {
      entry->run(taken);
    } catch (...) {
      reply_internal(taken.resolver,
                     fmt::format("command {} ended abnormally: {}", entry->name,
                                 platform::describe_exception(std::current_exception())));
    }
    return true;
  }

  // The resolver is copied before the message is moved into the task, so the failure callback and
  // the spawn error below can still reply.
  const platform::InvokeResolver resolver = taken.resolver;
  auto spawned =
      m_runtime->spawn([entry, message = std::move(taken)]() mutable { entry->run(message); },
                       [resolver](const platform::TaskFailure& failure) {
                         reply_internal(resolver, failure.description);
                       });
  // When the task cannot be spawned, the body never runs, so the reply is sent here; true is still
  // returned because the call was handled.
  if (!spawned) reply_internal(resolver, spawned.error().description);
  return true;
}

bool invoke_handler(platform::InvokeMessage& message) {
  // A function-local static: it is built on the first call, once, and the language makes that
  // first construction thread-safe. A bad table therefore ends the process at the first invoke,
  // not at startup.
  static const Dispatcher dispatcher(command_table(), platform::TaskRuntime::shared());
  return dispatcher.invoke(message);
}

}  // namespace velnar
