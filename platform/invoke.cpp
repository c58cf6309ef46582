#include "platform/invoke.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

namespace velnar::platform {

namespace {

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
  // Keys seen so far in each open object (arrays get an empty frame), and the top-level key whose
  // value is being read.
  std::vector<std::set<std::string>> frames;
  std::string top_key;
  auto repeated = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  const nlohmann::json::parser_callback_t note_repeats =
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
          case Event::object_start:
          case Event::array_start: frames.emplace_back(); break;
          case Event::object_end:
          case Event::array_end:
            if (!frames.empty()) frames.pop_back();
            break;
          case Event::key: {
            const auto& name = parsed.get_ref<const std::string&>();
            if (depth == 1) {
              top_key = name;
            } else if (!frames.empty() && !frames.back().insert(name).second) {
              repeated->emplace(top_key, name);  // the first repeat under this argument
            }
            break;
          }
          case Event::value: break;
        }
        return true;
      };
  try {
    InvokeBody body = json(nlohmann::json::parse(text, note_repeats));
    if (!repeated->empty()) body.m_repeated = std::move(repeated);
    return body;
  } catch (const nlohmann::json::exception& e) {
    return shell_error(e.what());
  }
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

  ~State() {
    if (replied || !sink) return;
    try {
      sink(
          {false, nlohmann::json(fmt::format("command {} ended without a reply", command)).dump()});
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
  return reject(nlohmann::json(std::string(message)).dump());
}

bool InvokeResolver::replied() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->replied;
}

}  // namespace velnar::platform
