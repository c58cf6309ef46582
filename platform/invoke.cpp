/*
 * Carries the arguments and the reply channel of one page call. InvokeBody holds either a shared
 * JSON value, which copies of the body share, or raw bytes, plus the first repeated field noted
 * under each top-level key. InvokeResolver copies share one State: the first resolve or reject
 * sets the replied flag and reaches the sink. If the last copy goes without a reply, the State's
 * destructor sends a rejection.
 */
#include "platform/invoke.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/json.hpp"

namespace velnar::platform {

namespace {

// One shared null value, so a default or raw body allocates no JSON of its own.
const std::shared_ptr<const nlohmann::json>& json_null() {
  static const auto null = std::make_shared<const nlohmann::json>();
  return null;
}

}  // namespace

InvokeBody::InvokeBody() : m_json(json_null()) {}

InvokeBody InvokeBody::json(const nlohmann::json& value) {
  InvokeBody body;
  body.m_json = std::make_shared<const nlohmann::json>(value);
  return body;
}

ShellResult<InvokeBody> InvokeBody::parse(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return shell_error(std::move(document).error());
  return parsed(*document);
}

InvokeBody InvokeBody::parsed(const JsonDocument& document) {
  InvokeBody body;
  body.m_json = document.value;
  // Entries are keyed by top-level argument; emplace keeps the first, so repeats of "k" at path
  // ["a","x"] and then "j" at ["a"] leave a mapped to k.
  std::map<std::string, std::string, std::less<>> repeated;
  for (const RepeatedKey& repeat : document.repeated) {
    // A repeated argument is not noted: the last one counts. Under an argument the first repeat
    // is the one named.
    if (!repeat.path.empty()) repeated.emplace(repeat.path.front(), repeat.key);
  }
  // The map is allocated only when a repeat exists, and repeated_field treats a null pointer as no
  // repeats.
  if (!repeated.empty()) {
    body.m_repeated = std::make_shared<const std::map<std::string, std::string, std::less<>>>(
        std::move(repeated));
  }
  return body;
}

std::optional<std::string> InvokeBody::repeated_field(std::string_view key) const {
  if (!m_repeated) return std::nullopt;
  auto it = m_repeated->find(key);
  if (it == m_repeated->end()) return std::nullopt;
  return it->second;
}

InvokeBody InvokeBody::raw(std::vector<std::uint8_t> bytes) {
  InvokeBody body;
  body.m_raw = std::move(bytes);
  return body;
}

const nlohmann::json& InvokeBody::value() const {
  return m_raw ? *json_null() : *m_json;
}

std::span<const std::uint8_t> InvokeBody::bytes() const {
  if (!m_raw) return {};
  return *m_raw;
}

struct InvokeResolver::State {
  std::string command;
  Sink sink;
  std::mutex mutex;
  bool replied = false;

  bool send(InvokeReply reply) {
    {
      std::lock_guard lock(mutex);
      if (replied) return false;
      replied = true;
    }
    if (sink) sink(std::move(reply));
    return true;
  }

  // Runs when the last resolver copy is gone, e.g. rejecting with the JSON string "command open
  // ended without a reply".
  ~State() {
    if (replied || !sink) return;
    try {
      sink({false,
            dump_json(nlohmann::json(fmt::format("command {} ended without a reply", command)))});
    } catch (...) {  // NOLINT: a destructor must not throw; the page's call is lost either way
    }
  }
};

InvokeResolver::InvokeResolver(std::string command, Sink sink)
    : m_state(std::make_shared<State>()) {
  m_state->command = std::move(command);
  m_state->sink = std::move(sink);
}

bool InvokeResolver::resolve(std::string json_text) const {
  return m_state->send({true, std::move(json_text)});
}

bool InvokeResolver::reject(std::string json_text) const {
  return m_state->send({false, std::move(json_text)});
}

bool InvokeResolver::reject_message(std::string_view message) const {
  return reject(dump_json(nlohmann::json(std::string(message))));
}

bool InvokeResolver::replied() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->replied;
}

}  // namespace velnar::platform
