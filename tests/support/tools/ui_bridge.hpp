#pragma once
// velnar-ui-bridge: the real core for the interface's browser tests. The production dispatcher and
// command table run on the fake desktop shell (headless_core.hpp) in one long-lived process, so the
// operation lock, the update state, started processes and events live on between calls, as in the
// program. Chromium shows the embedded page from it over HTTP on 127.0.0.1:
//
// - GET of any other path: the embedded files (or, for benchmarks, a folder's), the page with the
//   program's content security policy plus 'self' among the connection sources, which is the one
//   difference the test makes;
// - POST /__ipc/message: one message of the page's bridge script (the text WebKit's message handler
//   would carry), headed x-velnar-session (the page's own id for its document) and x-velnar-message
//   (the message's number). It answers at once; the reply comes on the stream;
// - GET /__ipc/stream?session=…&token=…: a server-sent stream of {"reply": n, "text": envelope}
//   and {"event": name, "payload": json-text}, in the order the core produced them, so a task's last
//   line never trails its reply;
// - /__test/…: what a test needs of the shell and the core (see ui_bridge.cpp).
//
// Every request needs Host 127.0.0.1:<port>; /__ipc/ and /__test/ need the token (header
// x-velnar-token, or the token parameter where a header cannot be sent). No request gets CORS
// headers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/headless_core.hpp"

namespace velnar::test {

struct UiBridgeOptions {
  // Serve this folder's files in place of the embedded page (benchmarks of other builds).
  std::optional<std::filesystem::path> files;
  // POST update-feed: what the loopback update feed offers (velnar-ui-bridge --update-feed).
  std::function<std::string(const std::string& request)> update_feed;
};

class UiBridge {
 public:
  // Listens on 127.0.0.1 at a port the system picks. Call it on the core's main thread.
  static std::expected<std::unique_ptr<UiBridge>, std::string> start(HeadlessCore core,
                                                                     UiBridgeOptions options);
  ~UiBridge();
  UiBridge(const UiBridge&) = delete;
  UiBridge& operator=(const UiBridge&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;

  // Runs the core's main thread until stop(): the fake shell's hand-overs and the page's messages.
  void run();
  // From any thread.
  void stop();

  struct Impl;

 private:
  explicit UiBridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velnar::test
