#pragma once
// One running instance per user. The first launch takes an exclusive lock on a file in a private
// per-user runtime folder and listens on a Unix socket beside it; a later launch finds the lock
// taken, hands its arguments and working directory to the first over the socket and ends. The
// decision is made before the toolkit starts, so a second launch never opens a display, a window
// or the database.
//
// The runtime folder is the user's alone (0700, owned by the user, no symbolic link), and the
// running instance also checks that every peer on the socket is the same user.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fd.hpp"
#include "platform/shell_result.hpp"

namespace velnar::platform::gtk {

// What a launch hands over: its full argument list (program path first) and its current folder.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// The private runtime folder for `identifier`: under $XDG_RUNTIME_DIR when that names an absolute
// folder, else /tmp/<identifier>-<uid>, and when that name is not this user's to use (another
// account took it) <identifier> in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
// Created with mode 0700; an existing one must be a folder (not a link) owned by this user, and
// its mode is narrowed to 0700.
ShellResult<std::filesystem::path> runtime_folder(std::string_view identifier);
// The same check and creation for a given path.
ShellResult<std::filesystem::path> private_folder(const std::filesystem::path& folder);

// The wire form of a launch: the working folder and each argument, each ended by a NUL byte.
std::string encode_launch(const LaunchRequest& launch);
// None when the bytes are no complete launch (no fields, a field without its NUL).
std::optional<LaunchRequest> decode_launch(std::string_view bytes);

class SingleInstance;

// What claiming decided: this process is the running instance (`instance`), or its launch was
// handed to the running one (no instance: this process ends with status 0).
struct Claim {
  std::unique_ptr<SingleInstance> instance;
  bool forwarded() const { return instance == nullptr; }
};

// Claims the single instance in `folder` (a private folder, see runtime_folder): either this
// process becomes the running instance (it listens once started), or `launch` is handed to
// the running one. Handing over waits up to `timeout` for a running instance that is still
// starting. Fails when the folder is unusable or the running instance does not answer.
ShellResult<Claim> claim_single_instance(
    const std::filesystem::path& folder, const LaunchRequest& launch,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Takes the single instance in `folder` again after this process gave it up (an update whose new
// program did not start): the lock only, never forwarding; fails when another process holds it.
// The instance listens once started.
ShellResult<std::unique_ptr<SingleInstance>> reclaim_single_instance(
    const std::filesystem::path& folder);

// Whether process `pid` holds the single instance's lock in `folder`, read from /proc/locks
// (the lock itself is never taken for the question).
bool single_instance_held_by(const std::filesystem::path& folder, int pid);

// The listening side, held by the running instance for its whole life.
class SingleInstance {
 public:
  // The largest launch accepted; a peer that sends more is dropped.
  static constexpr std::size_t kMaxLaunchBytes = 1 << 20;

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Stops the listener, removes the socket and releases the lock.
  ~SingleInstance();

  // Listens on the socket and starts the thread that accepts later launches; `on_launch` runs on
  // that thread for every launch of the same user, before the launch is told it was handed over.
  ShellStatus start(std::function<void(LaunchRequest)> on_launch);
  void stop();

  const std::filesystem::path& socket_path() const { return m_socket_path; }

  // Listens on an already bound socket (tests use a socket outside the private folder, to show
  // that the peer check holds on its own). Takes ownership of `listen_fd`.
  static std::unique_ptr<SingleInstance> adopt(int listen_fd, std::filesystem::path socket_path);

 private:
  friend ShellResult<Claim> claim_single_instance(const std::filesystem::path&,
                                                  const LaunchRequest&, std::chrono::milliseconds);
  friend ShellResult<std::unique_ptr<SingleInstance>> reclaim_single_instance(
      const std::filesystem::path&);
  SingleInstance() = default;
  void serve(std::function<void(LaunchRequest)> on_launch);
  void handle_peer(int fd, const std::function<void(LaunchRequest)>& on_launch);

  UniqueFd m_lock;
  UniqueFd m_listen;
  UniqueFd m_wake;  // eventfd that ends the listener
  std::filesystem::path m_socket_path;
  std::thread m_thread;
};

// Sends `launch` to the instance listening on `socket_path` and waits for its acknowledgement.
ShellStatus send_launch(const std::filesystem::path& socket_path, const LaunchRequest& launch,
                        std::chrono::milliseconds timeout);

// This process's launch: its arguments and its current folder.
LaunchRequest current_launch(int argc, char** argv);

}  // namespace velnar::platform::gtk
