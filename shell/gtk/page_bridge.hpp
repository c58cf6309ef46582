#pragma once
// The page side of the desktop shell, and the rules the web view keeps, without the toolkit:
//
// - the application's origin: the embedded files are served on the custom scheme velnar, host
//   localhost; only pages of that origin may invoke anything, and the web view navigates nowhere
//   else (links to the web go to the system's opener, every other navigation is refused);
// - the bridge script the shell injects into its own pages: window.__VELNAR__ with invoke, listen
//   and the window operations, carried as JSON text over one script-message handler with reply;
// - the messages the page sends and the replies it gets.
//
// Events reach the page as arguments of a fixed function call (name and JSON text), never spliced
// into script text.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/invoke.hpp"

namespace velnar {
struct Capability;
}

namespace velnar::platform::gtk {

inline constexpr std::string_view kScheme = "velnar";
inline constexpr std::string_view kOriginHost = "localhost";
inline constexpr std::string_view kMessageHandler = "velnar";
// The window's resize notification, sent to its own page as an event: {width, height, maximized}.
inline constexpr std::string_view kResizedEvent = "window:resized";

// "velnar://localhost/" followed by `page` (a path relative to the origin).
std::string app_url(std::string_view page);

// Whether `uri` belongs to the application's origin: scheme velnar, host localhost (either in any
// letter case), no user, no port.
bool is_app_origin(std::string_view uri);

enum class NavigationVerdict { Allow, OpenExternally, Refuse };
// What the web view does with a navigation to `uri`: its own origin loads; a link the user
// follows to the web (http, https) or to mail goes to the opener; anything else is refused.
NavigationVerdict navigation_verdict(std::string_view uri, bool link_activation);

// One message from the page: an application command, a shell operation ("window.minimize",
// "event.listen", ...), or the page saying its first screen shows its state ({"ready": true}),
// which the window's first show waits for.
struct PageMessage {
  enum class Kind { Command, Operation, Ready };
  Kind kind = Kind::Command;
  std::string command;    // Command: the command's name
  InvokeBody args;        // Command: the arguments as sent
  std::string facility;   // Operation: "window", "event", ...
  std::string operation;  // Operation: "minimize", "listen", ...
  std::string event;      // event.listen / event.unlisten: the event's name
};
// Parses the JSON text the bridge sends: {"cmd": name, "args": value}, {"op": "facility.name",
// "args": {...}} or {"ready": true}. The error text goes back to the page as it stands.
ShellResult<PageMessage> parse_page_message(std::string_view text);

// The shell operations a page may ask for, once its capability allows them.
enum class PageOperation {
  Minimize,
  ToggleMaximize,
  IsMaximized,
  Close,  // a close request: the program decides what closing does
  StartDragging,
  Listen,
  Unlisten,
};
// The operation an Operation message asks for, checked against the capability for a page of
// window `window`: "<facility>.<name> not allowed" when the capability refuses it, "... is not
// supported" when it allows what no shell does. Every shell answers with these texts.
ShellResult<PageOperation> page_operation(const Capability& capability, std::string_view window,
                                          bool own_origin, const PageMessage& message);

// The events a page listens to, with how many listeners each has. A new document starts empty.
class ListenCounts {
 public:
  void listen(const std::string& event) { ++m_counts[event]; }
  void unlisten(std::string_view event);
  bool listens(std::string_view event) const { return m_counts.find(event) != m_counts.end(); }
  void clear() { m_counts.clear(); }
  const std::map<std::string, int, std::less<>>& counts() const { return m_counts; }

 private:
  std::map<std::string, int, std::less<>> m_counts;
};

// The text a reply travels as: {"ok":true,"value":V} or {"ok":false,"error":E}, V and E being
// the reply's JSON. A reply that is not JSON becomes an error string.
std::string reply_envelope(bool ok, std::string_view json_text);

// The script injected at document start into the application's own pages.
std::string_view page_bridge_script();

// The body of the function that hands an event to the page; it takes the arguments `event` (the
// name) and `payload` (JSON text).
std::string_view event_dispatch_body();

}  // namespace velnar::platform::gtk
