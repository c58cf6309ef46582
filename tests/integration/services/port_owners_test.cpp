/*
 * Integration tests for port ownership. Each test starts real listener processes: a copy of the
 * helper program placed under the test home, or the same helper at its original path. It then
 * checks how port_owners, port_held_by_app, find_foreign_owner, is_port_free and kill_image
 * classify and act on them. The fixture opens a fresh app state in a temporary folder and copies
 * the helper before any test body runs, so m_own and m_foreign differ only in location. The last
 * test covers nginx_pids and kill_nginx_and_workers with copies of /bin/sleep renamed to nginx.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/state.hpp"
#include "services/ports.hpp"
#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// Both listener copies run under this one image name, so ownership can only follow the
// executable's location.
const std::string kListener = "velnar-test-listener";

class PortOwnersTest : public ::testing::Test {
 protected:
  // m_dir is declared before m_state, so the temporary folder exists before open_test_state reads
  // its path; reordering the fields would pass it an unconstructed TempDir.
  PortOwnersTest() : m_state(test::open_test_state(m_dir.path())) {
    // The copy under home/bin/tools is what makes a listener count as the app's own in every test
    // below.
    m_own = test::copy_program(test::helper_program(kListener), home() / "bin" / "tools");
  }
  AppState& state() { return *m_state; }
  const fs::path& home() { return m_state->paths.home; }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  fs::path m_own;
  // The helper at its own path, outside the home: same image name as m_own, yet reported with kind
  // Other.
  const fs::path m_foreign = test::helper_program(kListener);
};

// Connects once: the listener accepts and closes first, which leaves its side in TIME_WAIT.
void touch(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // ASSERT_EQ in a void helper only returns from touch on failure; the calling test goes on.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  char byte;
  (void)::read(fd, &byte, 1);  // until the listener closed its end
  ::close(fd);
}

TEST_F(PortOwnersTest, OwnCopyIsVelnarTheSameProgramElsewhereIsOther) {
  test::ListenerProcess own(m_own, test::free_port());
  test::ListenerProcess foreign(m_foreign, test::free_port());
  ASSERT_NE(own.port(), 0);
  ASSERT_NE(foreign.port(), 0);

  const auto own_owners = port_owners(state(), own.port());
  ASSERT_TRUE(own_owners) << own_owners.error().diagnostic();
  ASSERT_EQ(own_owners->size(), 1u);
  EXPECT_EQ((*own_owners)[0],
            (PortOwner{kListener, m_own, std::uint32_t(own.pid()), OwnerKind::Velnar}));
  EXPECT_TRUE(port_held_by_app(state(), own.port()));

  const auto foreign_owners = port_owners(state(), foreign.port()).value();
  ASSERT_EQ(foreign_owners.size(), 1u);
  EXPECT_EQ(foreign_owners[0].kind, OwnerKind::Other);
  EXPECT_FALSE(port_held_by_app(state(), foreign.port()));
  // The conflict message is built from the port, the owner's image name and its PID, in exactly
  // this format.
  EXPECT_EQ(
      port_conflict_error(foreign.port(), foreign_owners).error().message(),
      fmt::format("port {} kullanımda: {} (PID {})", foreign.port(), kListener, foreign.pid()));

  const std::uint16_t own_only[] = {own.port()};
  const std::uint16_t both[] = {own.port(), foreign.port()};
  // find_foreign_owner reports whether any listed port has a foreign owner: false for the own port
  // alone, true once the foreign port joins it.
  EXPECT_FALSE(find_foreign_owner(state(), own_only).value());
  EXPECT_TRUE(find_foreign_owner(state(), both).value());
}

TEST_F(PortOwnersTest, OursAndAForeignListenerOnOnePort) {
  // One port, two addresses, two programs: ours counts as running, the other as a conflict.
  test::ListenerProcess own(m_own, test::free_port(), {"127.0.0.1"});
  ASSERT_NE(own.port(), 0);
  test::ListenerProcess foreign(m_foreign, own.port(), {"::1"});
  ASSERT_EQ(foreign.port(), own.port());
  const auto owners = port_owners(state(), own.port()).value();
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_TRUE(port_held_by_app(state(), own.port()));
  const std::uint16_t ports[] = {own.port()};
  // A foreign owner among several makes a conflict even though port_held_by_app is true for the
  // same port.
  EXPECT_TRUE(find_foreign_owner(state(), ports).value());

  // The same process on IPv4 and IPv6 is one owner.
  test::ListenerProcess dual(m_own, test::free_port(), {"0.0.0.0", "::1"});
  ASSERT_NE(dual.port(), 0);
  EXPECT_EQ(port_owners(state(), dual.port()).value().size(), 1u);
}

TEST_F(PortOwnersTest, FreedPortIsFreeAtOnceDespiteTimeWait) {
  std::uint16_t port = 0;
  {
    test::ListenerProcess own(m_own, test::free_port());
    port = own.port();
    ASSERT_NE(port, 0);
    touch(port);
    // The process still listens after the connection closed, so the port is not free yet.
    EXPECT_FALSE(is_port_free(port));
  }
  // Leaving the scope ended the listener while touch's TIME_WAIT entry remains; no owner is
  // reported and the port already counts as free.
  EXPECT_TRUE(port_owners(state(), port).value().empty());
  EXPECT_TRUE(is_port_free(port));
  const std::uint16_t ports[] = {port};
  EXPECT_FALSE(find_foreign_owner(state(), ports).value());
}

TEST_F(PortOwnersTest, PoisonedProcessTableLock) {
  test::ListenerProcess own(m_own, test::free_port());
  ASSERT_NE(own.port(), 0);
  // With the process table's lock poisoned, port_owners fails, port_held_by_app answers false and
  // kill_image ends nothing.
  state().procs.poison();
  const auto owners = port_owners(state(), own.port());
  ASSERT_FALSE(owners);
  EXPECT_EQ(owners.error().message(), "iç hata: süreç bilgisi kilidi kullanılamıyor");
  EXPECT_FALSE(port_held_by_app(state(), own.port()));
  kill_image(state(), kListener);  // nothing happens
  EXPECT_TRUE(test::process_running(own.pid()));
}

TEST_F(PortOwnersTest, KillImageKillsOnlyOurCopy) {
  test::ListenerProcess own(m_own, test::free_port());
  test::ListenerProcess foreign(m_foreign, test::free_port());
  ASSERT_TRUE(own.port() != 0 && foreign.port() != 0);
  // kill_image goes by image name, yet only the copy under the home ends.
  kill_image(state(), kListener);
  EXPECT_FALSE(test::process_running(own.pid()));
  EXPECT_FALSE(port_held_by_app(state(), own.port()));
  EXPECT_TRUE(test::process_running(foreign.pid()));
}

TEST_F(PortOwnersTest, NginxWorkersAreOurNginxProcessesButTheMaster) {
  const fs::path prefix = state().paths.etc / "nginx";
  const fs::path own_nginx = test::copy_program("/bin/sleep", home() / "bin" / "nginx" / "1.27.4");
  // Renamed so the image name is nginx; only the folder under the home tells it apart from the
  // copy elsewhere.
  fs::rename(own_nginx, own_nginx.parent_path() / "nginx");
  const fs::path foreign_nginx = test::copy_program("/bin/sleep", m_dir / "elsewhere");
  fs::rename(foreign_nginx, foreign_nginx.parent_path() / "nginx");

  std::vector<platform::Child> children;
  // Indexes 0 to 2 are own copies and index 3 is the foreign one, which must survive.
  for (const fs::path& program :
       {own_nginx.parent_path() / "nginx", own_nginx.parent_path() / "nginx",
        own_nginx.parent_path() / "nginx", foreign_nginx.parent_path() / "nginx"}) {
    // sleep with 30 outlives the test body; the loop at the end kills every group.
    children.push_back(spawn_hidden(program, {"30"}, m_dir.path()).value());
  }
  const auto pid = [&](std::size_t i) { return std::uint32_t(children[i].pid()); };
  const auto sorted = [](std::vector<std::uint32_t> pids) {
    std::sort(pids.begin(), pids.end());
    return pids;
  };

  // Without a pid file every own nginx counts; a master id that does not parse changes nothing.
  EXPECT_EQ(sorted(nginx_pids(state(), prefix)), sorted({pid(0), pid(1), pid(2)}));
  // A leading minus does not parse as a master pid, so the result matches the case without a pid
  // file.
  test::write_file(nginx_pid_file(prefix), fmt::format("-{}\n", pid(0)));
  EXPECT_EQ(sorted(nginx_pids(state(), prefix)), sorted({pid(0), pid(1), pid(2)}));
  test::write_file(nginx_pid_file(prefix), std::to_string(pid(0)) + "\n");
  // A valid master pid in the file is left out: nginx_pids lists only the other own processes.
  EXPECT_EQ(sorted(nginx_pids(state(), prefix)), sorted({pid(1), pid(2)}));

  // All three own copies end, the one named as master included; the foreign copy keeps running.
  kill_nginx_and_workers(state());
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_FALSE(test::process_running(children[i].pid()));
  EXPECT_TRUE(test::process_running(children[3].pid()));
  EXPECT_TRUE(nginx_pids(state(), prefix).empty());
  for (auto& child : children)
    child.kill_group();
}

}  // namespace
}  // namespace velnar
