// Linked into every test program and into the tools that run the core (velnar-invoke,
// velnar-ui-bridge): before main runs, VELNAR_HOSTS_FILE is set to a file in a temporary folder of
// this process (removed at its end), so a test that forgot to choose a hosts file writes there and
// never into the system's. Programs started by a test inherit the choice. A test that means the
// system's file runs in a mount namespace of its own and sets VELNAR_TEST_SYSTEM_HOSTS for the
// programs it starts there.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class HostsGuard {
 public:
  HostsGuard() {
    if (std::getenv("VELNAR_HOSTS_FILE") != nullptr) return;
    if (std::getenv("VELNAR_TEST_SYSTEM_HOSTS") != nullptr) return;
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "velnar-hosts-guard-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
      // No folder: a path that cannot be written at all still keeps the system's file safe.
      ::setenv("VELNAR_HOSTS_FILE", "/nonexistent/velnar-test-hosts", 1);
      return;
    }
    m_folder = pattern;
    m_owner = ::getpid();
    ::setenv("VELNAR_HOSTS_FILE", (m_folder / "hosts").c_str(), 1);
  }
  ~HostsGuard() {
    if (m_folder.empty() || ::getpid() != m_owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  HostsGuard(const HostsGuard&) = delete;
  HostsGuard& operator=(const HostsGuard&) = delete;

 private:
  std::filesystem::path m_folder;
  pid_t m_owner = 0;
};

const HostsGuard guard;

}  // namespace
