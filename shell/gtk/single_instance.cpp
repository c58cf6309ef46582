#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/fd.hpp"
#include "shell/gtk/local_socket.hpp"
#include "shell/gtk/user_folders.hpp"

namespace velnar::platform::gtk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kSocketName = "instance.sock";
constexpr std::string_view kAck = "ok";
// How long the running instance waits for a peer's launch; a peer that stalls must not hold up
// the launches behind it.
constexpr int kPeerTimeoutMs = 2000;

std::string errno_text(int error) {
  return std::strerror(error);
}

bool valid_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier.front() == '.') return false;
  for (char c : identifier) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

ShellResult<fs::path> private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return shell_error(fmt::format("cannot create {}: {}", folder.string(), errno_text(errno)));
  }
  // Opened without following a link, then checked through the descriptor: what is checked is
  // what is used.
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    return shell_error(
        fmt::format("{} is not a usable folder: {}", folder.string(), errno_text(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return shell_error(fmt::format("{} is not a private folder of this user", folder.string()));
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return shell_error(
        fmt::format("cannot make {} private: {}", folder.string(), errno_text(errno)));
  }
  return folder;
}

ShellResult<fs::path> runtime_folder(std::string_view identifier) {
  if (!valid_identifier(identifier)) {
    return shell_error(fmt::format("unusable application identifier \"{}\"", identifier));
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) return private_folder(fs::path(runtime) / identifier);
  }
  // Every account may create names in /tmp: another one may have taken ours first. The user's
  // cache folder then serves, and every start of this user makes the same choice, since nobody
  // but that account (or root) can take the name in /tmp away again.
  auto shared = private_folder(fs::path("/tmp") / fmt::format("{}-{}", identifier, ::geteuid()));
  if (shared) return shared;
  const auto cache = user_folder("XDG_CACHE_HOME", ".cache");
  if (!cache) return shared;
  std::error_code ec;
  fs::create_directories(*cache, ec);
  return private_folder(*cache / identifier);
}

std::string encode_launch(const LaunchRequest& launch) {
  std::string out = launch.cwd;
  out.push_back('\0');
  for (const std::string& arg : launch.args) {
    out += arg;
    out.push_back('\0');
  }
  return out;
}

std::optional<LaunchRequest> decode_launch(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  std::vector<std::string> fields;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    fields.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  LaunchRequest launch;
  launch.cwd = std::move(fields.front());
  launch.args.assign(std::make_move_iterator(fields.begin() + 1),
                     std::make_move_iterator(fields.end()));
  return launch;
}

LaunchRequest current_launch(int argc, char** argv) {
  LaunchRequest launch;
  for (int i = 0; i < argc; ++i)
    launch.args.emplace_back(argv[i]);
  std::error_code ec;
  launch.cwd = fs::current_path(ec).string();
  return launch;
}

// ---------------------------------------------------------------------------------------------
// Running instance

SingleInstance::~SingleInstance() {
  stop();
  m_listen.reset();
  // Only the holder of the lock owns the socket's name.
  if (m_lock) ::unlink(m_socket_path.c_str());
}

std::unique_ptr<SingleInstance> SingleInstance::adopt(int listen_fd, fs::path socket_path) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->m_listen.reset(listen_fd);
  instance->m_socket_path = std::move(socket_path);
  return instance;
}

ShellStatus SingleInstance::start(std::function<void(LaunchRequest)> on_launch) {
  if (m_thread.joinable()) return {};
  // The socket appears only now: a launch that comes earlier finds nothing to talk to and waits,
  // instead of leaving its arguments in a queue nobody reads yet.
  if (!m_listen) {
    // A socket left by an instance that died is ours to replace: we hold the lock.
    auto listening = listen_at(m_socket_path);
    if (!listening) return std::unexpected(listening.error());
    m_listen = std::move(*listening);
  }
  m_wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!m_wake) return shell_error(fmt::format("eventfd: {}", errno_text(errno)));
  m_thread = std::thread([this, on_launch = std::move(on_launch)] { serve(on_launch); });
  return {};
}

void SingleInstance::stop() {
  if (m_thread.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);
    m_thread.join();
  }
  m_wake.reset();
}

void SingleInstance::serve(std::function<void(LaunchRequest)> on_launch) {
  for (;;) {
    pollfd fds[2] = {{m_listen.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const UniqueFd peer(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (peer) handle_peer(peer.get(), on_launch);
  }
}

void SingleInstance::handle_peer(int fd, const std::function<void(LaunchRequest)>& on_launch) {
  // Only the same user may hand a launch to this instance (the socket's folder already keeps
  // other users out; this holds even where the folder does not).
  if (!peer_is_same_user(fd)) return;
  set_socket_timeouts(fd, std::chrono::milliseconds(kPeerTimeoutMs));
  auto bytes = receive_all(fd, kMaxLaunchBytes);
  if (!bytes) return;
  auto launch = decode_launch(*bytes);
  if (!launch) return;
  on_launch(std::move(*launch));
  (void)send_all(fd, kAck);
}

// ---------------------------------------------------------------------------------------------
// Claiming

ShellStatus send_launch(const fs::path& socket_path, const LaunchRequest& launch,
                        std::chrono::milliseconds timeout) {
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto remaining = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  for (;;) {
    auto socket = connect_to(*address);
    if (socket) {
      const int fd = socket->get();
      set_socket_timeouts(fd, remaining());
      const bool sent = send_all(fd, encode_launch(launch)) && ::shutdown(fd, SHUT_WR) == 0;
      auto reply = sent ? receive_all(fd, 64) : std::nullopt;
      if (reply && *reply == kAck) return {};
      return shell_error("the running instance did not take the launch");
    }
    const int error = socket.error();
    // The running instance may hold the lock but not listen yet: it is still starting.
    const bool starting = error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
    if (!starting || remaining().count() <= 0) {
      return shell_error(fmt::format("the running instance does not answer on {}: {}",
                                     socket_path.string(), errno_text(error)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ShellResult<Claim> claim_single_instance(const fs::path& folder, const LaunchRequest& launch,
                                         std::chrono::milliseconds timeout) {
  const fs::path lock_path = folder / kLockName;
  const fs::path socket_path = folder / kSocketName;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    return shell_error(fmt::format("cannot open {}: {}", lock_path.string(), errno_text(errno)));
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) {
      return shell_error(fmt::format("cannot lock {}: {}", lock_path.string(), errno_text(error)));
    }
    lock.reset();
    if (auto sent = send_launch(socket_path, launch, timeout); !sent) {
      return std::unexpected(sent.error());
    }
    return Claim{};
  }

  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->m_lock = std::move(lock);
  instance->m_socket_path = socket_path;
  if (auto address = socket_address(socket_path); !address) return std::unexpected(address.error());
  Claim claim;
  claim.instance = std::move(instance);
  return claim;
}

ShellResult<std::unique_ptr<SingleInstance>> reclaim_single_instance(const fs::path& folder) {
  const fs::path lock_path = folder / kLockName;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    return shell_error(fmt::format("cannot open {}: {}", lock_path.string(), errno_text(errno)));
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return shell_error(fmt::format("cannot lock {}: {}", lock_path.string(), errno_text(errno)));
  }
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->m_lock = std::move(lock);
  instance->m_socket_path = folder / kSocketName;
  return instance;
}

bool single_instance_held_by(const fs::path& folder, int pid) {
  struct stat st {};
  if (::stat((folder / kLockName).c_str(), &st) != 0) return false;
  // The device numbers are left out: on layered file systems the table may name the lower
  // layer's device. The inode and the holder's process id together are specific enough.
  const std::string wanted_inode = fmt::format(":{}", st.st_ino);
  const std::string wanted_pid = std::to_string(pid);
  auto table = read_file("/proc/locks");
  if (!table) return false;
  // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; waiters read "1: -> FLOCK ...".
  std::string_view rest = *table;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t start = line.find_first_not_of(' ', at);
      if (start == std::string_view::npos) break;
      const std::size_t stop = line.find(' ', start);
      words.push_back(line.substr(start, stop - start));
      at = stop == std::string_view::npos ? line.size() : stop;
    }
    if (words.size() >= 6 && words[1] == "FLOCK" && words[4] == wanted_pid &&
        words[5].ends_with(wanted_inode)) {
      return true;
    }
  }
  return false;
}

}  // namespace velnar::platform::gtk
