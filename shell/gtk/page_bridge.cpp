/*
 * Holds the toolkit-free rules the shell applies to its pages. It builds and recognises the
 * application's origin and judges each navigation. It parses the JSON text the bridge script posts
 * into a PageMessage, then maps an Operation message to a PageOperation once the capability allows
 * it. It also counts listeners per event and wraps replies in the ok/value or ok/error envelope
 * that the script's send unwraps. The script and the body that calls its dispatch function are
 * constants handed out as views.
 */
#include "shell/gtk/page_bridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "ui/native/app_context.hpp"

#include "platform/json.hpp"

namespace velnar::platform::gtk {

namespace {

// Casts each byte through unsigned char so bytes above 127 never reach std::tolower as negative
// values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct UriParts {
  std::string scheme;     // lower case
  std::string authority;  // as written; empty when the URI has none
  bool has_authority = false;
};

UriParts split_uri(std::string_view uri) {
  UriParts parts;
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return parts;
  parts.scheme = lower(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 1);
  // Without "//", as in "mailto:x", there is no authority and has_authority stays false.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    parts.has_authority = true;
    // The authority ends at the first '/', '?' or '#', or at the end of the text.
    parts.authority = std::string(rest.substr(0, rest.find_first_of("/?#")));
  }
  return parts;
}

// The bridge the page sees. It keeps its own listener table; the shell calls the dispatch function
// with an event's name and its JSON text, as arguments.
constexpr std::string_view kBridgeScript = R"js((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.velnar;
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__VELNAR__')) return;

  const send = (message) =>
    channel.postMessage(JSON.stringify(message)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  const operate = (op, args) => send({ op: String(op), args: args === undefined ? {} : args });

  const listeners = new Map();
  let nextId = 1;
  async function listen(event, handler) {
    const name = String(event);
    await operate('event.listen', { event: name });
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    let active = true;
    return async () => {
      if (!active) return;
      active = false;
      listeners.get(name).delete(id);
      await operate('event.unlisten', { event: name });
    };
  }
  function dispatch(event, payloadText) {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      return;
    }
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Window drag regions: a left press directly on an element marked data-drag-region moves the
  // window; a double click on it maximises or restores the window.
  const onDragRegion = (e) =>
    e.button === 0 && e.target instanceof Element && e.target.hasAttribute('data-drag-region');
  window.addEventListener('mousedown', (e) => {
    if (!onDragRegion(e) || e.detail !== 1) return;
    e.preventDefault();
    operate('window.start_dragging').catch(() => {});
  }, true);
  window.addEventListener('dblclick', (e) => {
    if (!onDragRegion(e)) return;
    operate('window.toggle_maximize').catch(() => {});
  }, true);

  const win = Object.freeze({
    minimize: () => operate('window.minimize'),
    toggleMaximize: () => operate('window.toggle_maximize'),
    close: () => operate('window.close'),
    isMaximized: () => operate('window.is_maximized'),
    startDragging: () => operate('window.start_dragging'),
    onResized: (handler) => listen('window:resized', handler),
  });
  Object.defineProperty(window, '__VELNAR__', {
    value: Object.freeze({
      invoke: (command, args) => send({ cmd: String(command), args: args === undefined ? {} : args }),
      // The page's first screen shows its state: the window may appear.
      ready: () => send({ ready: true }),
      listen,
      operate,
      window: win,
    }),
  });
  Object.defineProperty(window, '__VELNAR_DISPATCH__', { value: dispatch });
})();
)js";

// The typeof check lets a page where the bridge script did not run receive the call without an
// error being thrown.
constexpr std::string_view kDispatchBody =
    "const dispatch = window.__VELNAR_DISPATCH__;\n"
    "if (typeof dispatch === 'function') dispatch(event, payload);\n";

}  // namespace

// Strips every leading slash, so "index.html", "/index.html" and "//index.html" all give exactly
// one slash after the host.
std::string app_url(std::string_view page) {
  while (page.starts_with('/'))
    page.remove_prefix(1);
  return fmt::format("{}://{}/{}", kScheme, kOriginHost, page);
}

bool is_app_origin(std::string_view uri) {
  const UriParts parts = split_uri(uri);
  return parts.scheme == kScheme && parts.has_authority && lower(parts.authority) == kOriginHost;
}

NavigationVerdict navigation_verdict(std::string_view uri, bool link_activation) {
  if (is_app_origin(uri)) return NavigationVerdict::Allow;
  if (!link_activation) return NavigationVerdict::Refuse;
  const UriParts parts = split_uri(uri);
  const bool web = (parts.scheme == "http" || parts.scheme == "https") && parts.has_authority &&
                   !parts.authority.empty();
  if (web || parts.scheme == "mailto") return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

ShellResult<PageMessage> parse_page_message(std::string_view text) {
  // The same strict parse as every invoke body, the message's object not counted: arguments
  // nested too deep are refused here, and the repeated keys inside them travel with them to the
  // dispatcher.
  auto document = parse_json(text, 1);
  // The parser's own error text is carried inside the message, and it reaches the page unchanged.
  if (!document) return shell_error(fmt::format("the message is not JSON: {}", document.error()));
  const nlohmann::json& message = *document->value;
  if (!message.is_object()) return shell_error("the message is not an object");
  // Gives args a valid empty object to refer to when the message has no "args" member.
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const auto args_part = document->member("args");
  const nlohmann::json& args = args_part ? *args_part->value : kNoArgs;

  PageMessage out;
  // The keys are tried in the order cmd, ready, op, so {"cmd":"x","op":"window.close"} is taken as
  // a Command.
  if (auto cmd = message.find("cmd"); cmd != message.end()) {
    if (!cmd->is_string()) return shell_error("the command name is not a string");
    out.kind = PageMessage::Kind::Command;
    out.command = cmd->get<std::string>();
    // Without args, the command receives an empty object.
    out.args = args_part ? InvokeBody::parsed(*args_part) : InvokeBody::json(kNoArgs);
    return out;
  }
  // Only a literal true makes a Ready message; {"ready":false} falls through to the op check and
  // fails there for lack of an op.
  if (auto ready = message.find("ready"); ready != message.end() && *ready == true) {
    out.kind = PageMessage::Kind::Ready;
    return out;
  }
  auto op = message.find("op");
  if (op == message.end() || !op->is_string()) return shell_error("the message names nothing");
  const std::string name = op->get<std::string>();
  const std::size_t dot = name.find('.');
  // Needs a non-empty part on each side of the first dot: "close", ".close" and "window." are
  // refused, while "a.b.c" splits into "a" and "b.c".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    return shell_error(fmt::format("unknown shell operation {}", name));
  }
  out.kind = PageMessage::Kind::Operation;
  out.facility = name.substr(0, dot);
  out.operation = name.substr(dot + 1);
  // Only these two operations read args: it must be an object with a non-empty string "event".
  // Other operations ignore args entirely.
  if (out.facility == "event" && (out.operation == "listen" || out.operation == "unlisten")) {
    auto event = args.is_object() ? args.find("event") : args.end();
    if (!args.is_object() || event == args.end() || !event->is_string() ||
        event->get_ref<const std::string&>().empty()) {
      return shell_error(fmt::format("{} needs an event name", name));
    }
    out.event = event->get<std::string>();
  }
  return out;
}

ShellResult<PageOperation> page_operation(const Capability& capability, std::string_view window,
                                          bool own_origin, const PageMessage& message) {
  const ShellOperation asked{message.facility, message.operation};
  // The capability is checked before the table, so a refused operation reports "not allowed" even
  // when no shell supports it.
  if (!capability_allows(capability, window, own_origin, asked)) {
    return shell_error(fmt::format("{}.{} not allowed", message.facility, message.operation));
  }
  static constexpr std::pair<ShellOperation, PageOperation> kOperations[] = {
      {{"window", "minimize"}, PageOperation::Minimize},
      {{"window", "toggle_maximize"}, PageOperation::ToggleMaximize},
      {{"window", "is_maximized"}, PageOperation::IsMaximized},
      {{"window", "close"}, PageOperation::Close},
      {{"window", "start_dragging"}, PageOperation::StartDragging},
      {{"event", "listen"}, PageOperation::Listen},
      {{"event", "unlisten"}, PageOperation::Unlisten},
  };
  // A linear search over seven pairs; an allowed pair missing from the table falls through to "not
  // supported".
  for (const auto& [operation, kind] : kOperations) {
    if (operation == asked) return kind;
  }
  return shell_error(fmt::format("{}.{} is not supported", message.facility, message.operation));
}

void ListenCounts::unlisten(std::string_view event) {
  auto it = m_counts.find(event);
  // Each unlisten takes back one listen; when the count reaches zero the entry is erased, so
  // listens() turns false. An unknown event is ignored.
  if (it != m_counts.end() && --it->second <= 0) m_counts.erase(it);
}

std::string reply_envelope(bool ok, std::string_view json_text) {
  // The reply text is parsed before wrapping, so the envelope embeds a JSON value rather than a
  // string of JSON.
  auto value = parse_json(json_text);
  // Unparsable text always yields ok false, even when ok was asked for.
  if (!value) return dump_json(nlohmann::json{{"ok", false}, {"error", "the reply is not JSON"}});
  return dump_json(nlohmann::json{{"ok", ok}, {ok ? "value" : "error", *value->value}});
}

std::string_view page_bridge_script() {
  // A view of a constant with static storage, valid for the whole run, like the one below.
  return kBridgeScript;
}

std::string_view event_dispatch_body() {
  return kDispatchBody;
}

}  // namespace velnar::platform::gtk
