/*
 * Serves a control socket on a detached thread: each connection from the same user sends one
 * script, which runs in the main page, and gets the bridge's envelope back. The thread keeps only
 * a weak reference to the shell, so it never keeps the shell alive; call_test_control is the
 * client end.
 */
#include "shell/gtk/test_control.hpp"

#ifdef VELNAR_TEST_BUILD

#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "platform/json.hpp"
#include "platform/thread.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/local_socket.hpp"
#include "shell/gtk/page_bridge.hpp"

namespace velnar::platform::gtk {

namespace {

constexpr std::size_t kMaxScript = 1 << 20;
constexpr std::size_t kMaxReply = 16 << 20;
// A script may wait for the page; the page's own limit is a minute.
constexpr std::chrono::seconds kPeerTimeout{90};

// Another user's peer, a failed receive or a shell that is already gone ends the connection with
// no reply.
void answer(const std::weak_ptr<GtkShell>& weak, int fd) {
  if (!peer_is_same_user(fd)) return;
  set_socket_timeouts(fd, kPeerTimeout);
  auto script = receive_all(fd, kMaxScript);
  if (!script) return;
  auto shell = weak.lock();
  if (!shell) return;
  auto result = shell->call_in_page("main", *script);
  // The strong reference is dropped before the reply is sent, so a slow reader never holds the
  // shell.
  shell.reset();
  (void)send_all(fd,
                 result ? reply_envelope(true, *result)
                        : reply_envelope(false, dump_json(nlohmann::json(result.error().message))));
}

}  // namespace

ShellStatus serve_test_control(const std::shared_ptr<GtkShell>& shell,
                               const std::filesystem::path& socket) {
  auto listening = listen_at(socket);
  if (!listening) return std::unexpected(listening.error());
  std::weak_ptr<GtkShell> weak = shell;
  auto started = start_detached_thread(
      [weak, listen = std::make_shared<UniqueFd>(std::move(*listening))] {
        for (;;) {
          // A failed accept is skipped. The loop never returns, and its shared pointer keeps the
          // listening socket open for as long as it runs.
          const UniqueFd peer(::accept4(listen->get(), nullptr, nullptr, SOCK_CLOEXEC));
          if (peer) answer(weak, peer.get());
        }
      },
      {"velnar-control"});
  if (!started) return shell_error(started.error());
  return {};
}

ShellResult<std::string> call_test_control(const std::filesystem::path& socket,
                                           std::string_view script,
                                           std::chrono::milliseconds timeout) {
  return exchange(socket, script, kMaxReply, timeout);
}

}  // namespace velnar::platform::gtk

#endif
