#pragma once
// Commands from the pages. The shell builds one InvokeMessage per call and hands it to the
// program's invoke handler, which takes it over (moves it out) when it knows the command.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/shell_result.hpp"

namespace velnar::platform {

struct JsonDocument;

// The arguments of a call: a JSON value (the interface always sends an object of named
// arguments) or raw bytes.
class InvokeBody {
 public:
  InvokeBody();  // JSON null
  static InvokeBody json(const nlohmann::json& value);
  // Fails with the strict parser's text when `text` is not JSON or nests too deep (json.hpp).
  static ShellResult<InvokeBody> parse(std::string_view text);
  // A parsed value, shared, with the repeated keys its parser noted.
  static InvokeBody parsed(const JsonDocument& document);
  static InvokeBody raw(std::vector<std::uint8_t> bytes);

  bool is_raw() const { return m_raw.has_value(); }
  // The JSON value; null for a raw body.
  const nlohmann::json& value() const;
  std::span<const std::uint8_t> bytes() const;
  // A parsed JSON value keeps only the last of two equal keys, so the parser notes them: the first
  // repeated field name found inside the value under a top-level key. Repeated top-level keys are
  // not noted (the last one is the argument).
  std::optional<std::string> repeated_field(std::string_view key) const;

 private:
  std::shared_ptr<const nlohmann::json> m_json;
  std::optional<std::vector<std::uint8_t>> m_raw;
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> m_repeated;
};

// One reply, as JSON text: the result on success, the error value on failure.
struct InvokeReply {
  bool ok = false;
  std::string json;
};

// The reply channel of one call. Copies share one channel, which passes on exactly one reply: the
// first; later ones are refused. A channel dropped without a reply answers for its caller, so the
// page never waits for ever.
class InvokeResolver {
 public:
  using Sink = std::function<void(InvokeReply)>;
  InvokeResolver(std::string command, Sink sink);

  // Reply with a JSON text. False when a reply was already sent.
  bool resolve(std::string json_text) const;
  bool reject(std::string json_text) const;
  // Reject with a message, sent as a JSON string.
  bool reject_message(std::string_view message) const;
  bool replied() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

struct InvokeMessage {
  std::string command;
  InvokeBody body;
  AppHandle app;
  std::string window;  // label of the window whose page sent the call
  InvokeResolver resolver;
};

}  // namespace velnar::platform
