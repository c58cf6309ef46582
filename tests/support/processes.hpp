#pragma once
// Test fixtures around real processes: free ports chosen at run time, the helper programs built
// next to the tests, a running listener, and waiting for a condition.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace velnar::test {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call, reserved against
// the other test programs for the rest of this process's life and outside the kernel's range for
// outgoing connections (free_port_block).
std::uint16_t free_port();
// The first of `count` consecutive free ports, the block lying anywhere in [low, high] and, when
// the range allows, outside the kernel's range for outgoing connections. Reserved like
// free_port's.
std::uint16_t free_port_block(std::size_t count, std::uint16_t low = 20000,
                              std::uint16_t high = 60000);
// Reserves the `count` ports from `first` on for the rest of this process's life, waiting for
// any other test program that reserved one of them to end; answers whether all of them can be
// bound now. For a test whose outcome depends on exactly these ports being free.
bool hold_free_block(std::uint16_t first, std::size_t count);
// Whether a listening socket can be bound to 127.0.0.1 on the port right now.
bool port_bindable(std::uint16_t port);

// A program built into the folder of the test executables (build/bin).
std::filesystem::path helper_program(const std::string& name);

// Copies a program into `folder` (created when missing), keeping its execute bits.
std::filesystem::path copy_program(const std::filesystem::path& program,
                                   const std::filesystem::path& folder);

// A running velnar-test-listener (or a copy of it). Killed with its group when dropped.
class ListenerProcess {
 public:
  // Starts `program PORT ADDRESS...` and waits until it reports that it listens; fails the
  // current test (ADD_FAILURE) and leaves port() at 0 when it does not.
  ListenerProcess(const std::filesystem::path& program, std::uint16_t port,
                  std::vector<std::string> addresses = {});
  ~ListenerProcess();
  ListenerProcess(const ListenerProcess&) = delete;
  ListenerProcess& operator=(const ListenerProcess&) = delete;

  std::uint16_t port() const { return m_port; }
  int pid() const { return m_child.pid(); }
  platform::Child& child() { return m_child; }
  void stop();

 private:
  platform::Child m_child;
  std::uint16_t m_port = 0;
};

// Environment changes for a program started by a test: name -> value.
using EnvChanges = std::map<std::string, std::string>;

struct RunResult {
  int code = -1;       // the exit code, or 128 + the signal
  std::string output;  // standard output and standard error together
};

// Runs `argv` (argv[0] is the program's path) to its end and captures its output.
RunResult run(const std::vector<std::string>& argv, const EnvChanges& env = {});

// A server started for a test, with its output discarded; terminated and reaped when dropped.
class Server {
 public:
  Server(const std::vector<std::string>& argv, const EnvChanges& env);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  bool running();

 private:
  platform::Child m_child;
};

// Whether something accepts connections on 127.0.0.1 at the port.
bool accepts(std::uint16_t port);
// Waits until something accepts on the port; false when `server` ended or 15 s passed.
bool wait_listening(std::uint16_t port, Server& server);

// Polls `condition` every 20 ms until it holds or `limit` passes; answers its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether a process that has not ended (zombies do not count) belongs to the process group.
bool process_group_alive(int pgid);
// Whether the process exists and is not a zombie.
bool process_running(int pid);

}  // namespace velnar::test
