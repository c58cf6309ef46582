#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "platform/process.hpp"
#include "platform/process_table.hpp"
#include "platform/procfs.hpp"
#include "platform/tcp_listeners.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcessTableTest, ReadsThisProcessAndFollowsChildren) {
  ProcessTable table;
  EXPECT_FALSE(table.loaded());
  table.refresh();
  ASSERT_TRUE(table.loaded());
  const ProcessInfo* self = table.find(::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_EQ(self->exe, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(self->name, self->exe.filename().string());
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(self->start_time, now);
  EXPECT_GT(self->start_time + 3600, now);
  // Memory only where asked for; a row read again stays the same process.
  EXPECT_EQ(self->memory_bytes, 0u);
  const int me[] = {::getpid()};
  table.refresh(me);
  self = table.find(::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_GT(self->memory_bytes, 1024u * 1024u);
  EXPECT_EQ(self->exe, fs::read_symlink("/proc/self/exe"));
  table.refresh();
  self = table.find(::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->exe, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(self->name, self->exe.filename().string());

  // A program whose file was removed while it runs keeps its path and name.
  test::TempDir dir;
  const fs::path copy = test::copy_program("/bin/sleep", dir / "bin");
  SpawnRequest request;
  request.program = copy;
  request.args = {"30"};
  auto child = spawn(request);
  ASSERT_TRUE(child);
  fs::remove(copy);
  const int pids[] = {child->pid()};
  table.refresh(pids);
  const ProcessInfo* info = table.find(child->pid());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->exe, copy);
  EXPECT_EQ(info->name, "sleep");
  EXPECT_EQ(info->parent, ::getpid());

  child->kill_group();
  ASSERT_TRUE(child->wait());
  table.refresh(pids);
  EXPECT_EQ(table.find(pids[0]), nullptr);
  EXPECT_NE(table.find(::getpid()), nullptr);  // the other rows stay
}

// A full refresh keeps the rows it read before; a process that runs another program under the
// same id, start and command name ("sh" both times) must still show the program it runs now.
TEST(ProcessTableTest, FullRefreshSeesAProgramExecutedUnderTheSameId) {
  test::TempDir dir;
  const fs::path sh = dir / "bin" / "sh";
  fs::rename(test::copy_program("/bin/sleep", dir / "bin"), sh);
  const fs::path go = dir / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", "read line < '" + go.string() + "'; exec '" + sh.string() + "' 30"};
  auto child = spawn(request);
  ASSERT_TRUE(child);
  const fs::path shell = fs::canonical("/bin/sh");
  const fs::path exe_link = "/proc/" + std::to_string(child->pid()) + "/exe";
  const auto runs = [&](const fs::path& program) {
    return test::eventually([&] {
      std::error_code ec;
      return fs::read_symlink(exe_link, ec) == program;
    });
  };

  ProcessTable table;
  ASSERT_TRUE(runs(shell));
  table.refresh();
  ASSERT_NE(table.find(child->pid()), nullptr);
  EXPECT_EQ(table.find(child->pid())->exe, shell);
  { std::ofstream(go) << "\n"; }
  ASSERT_TRUE(runs(sh));
  table.refresh();
  const ProcessInfo* info = table.find(child->pid());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->exe, sh);
  EXPECT_EQ(info->name, "sh");

  child->kill_group();
  ASSERT_TRUE(child->wait());
}

TEST(ProcessTableTest, RunningImagesNameProcessesAsTheTableDoes) {
  // A program name longer than the kernel's command name: only the program link tells it.
  test::TempDir dir;
  const fs::path program = dir / "bin" / "velnar-long-image-name";
  fs::rename(test::copy_program("/bin/sleep", dir / "bin"), program);
  SpawnRequest request;
  request.program = program;
  request.args = {"30"};
  auto child = spawn(request);
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::eventually([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(child->pid()) + "/exe", ec) == program;
  }));

  ProcessTable table;
  table.refresh();
  ASSERT_NE(table.find(::getpid()), nullptr);
  ASSERT_NE(table.find(1), nullptr);
  const std::string self = table.find(::getpid())->name;
  const std::string first = table.find(1)->name;
  // A process without a program link (the kernel's thread starter, where this namespace shows
  // it) goes by its command name alone.
  const ProcessInfo* kernel = table.find(2);
  const std::string unlinked = kernel != nullptr && kernel->exe.empty() ? kernel->name : self;
  const std::string_view asked[] = {
      "velnar-long-image-name", "velnar-long-image-", first, self, unlinked, "velnar-not-running"};
  auto found = running_images(asked);
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = {"velnar-long-image-name", first, self, unlinked};
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(running_images({}).empty());

  child->kill_group();
  ASSERT_TRUE(child->wait());
}

TEST(TcpListenersTest, ListenersOnEveryAddressWithTheirProcess) {
  const std::uint16_t port = test::free_port();
  test::ListenerProcess listener(test::helper_program("velnar-test-listener"), port,
                                 {"127.0.0.1", "::1"});
  ASSERT_EQ(listener.port(), port);

  const std::uint16_t other = test::free_port();
  const PortRange wanted[] = {{other, other}, {port, port}};
  const auto mine = tcp_listeners(wanted);
  ASSERT_TRUE(mine) << mine.error().message();
  ASSERT_EQ(mine->size(), 2u);
  for (const TcpListener& row : *mine) {
    EXPECT_EQ(row.port, port);
    EXPECT_EQ(row.pids, std::vector<int>{listener.pid()});
  }
  EXPECT_NE((*mine)[0].inode, (*mine)[1].inode);
  // The kernel's socket diagnostics and its /proc tables tell of the same sockets.
  std::vector<std::uint64_t> in_tables;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    for (const ListenRow& row : parse_listen_rows(test::read_file(table))) {
      if (row.port == port) in_tables.push_back(row.inode);
    }
  }
  EXPECT_EQ(in_tables, (std::vector<std::uint64_t>{(*mine)[0].inode, (*mine)[1].inode}));

  // A likely holder that holds the sockets answers alone; one that does not leaves the question
  // to every process.
  for (const int likely : {listener.pid(), static_cast<int>(::getpid())}) {
    const auto found = tcp_listeners(wanted, std::span(&likely, 1));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    for (const TcpListener& row : *found)
      EXPECT_EQ(row.pids, std::vector<int>{listener.pid()}) << likely;
  }

  const auto all = tcp_listeners();
  ASSERT_TRUE(all);
  EXPECT_GE(all->size(), 2u);

  listener.stop();
  EXPECT_TRUE(test::eventually([&] { return tcp_listeners(wanted).value().empty(); }));
}

// Looks after the first check the holders they know and the processes that began since: a child
// that inherits the socket is seen at once, and so is a holder letting go of it.
TEST(TcpListenersTest, LaterLooksFollowTheHoldersAsTheyChange) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const std::uint16_t port = ntohs(addr.sin_port);
  const PortRange wanted[] = {{port, port}};
  const auto holders = [&] {
    const auto found = tcp_listeners(wanted);
    EXPECT_TRUE(found);
    return found && found->size() == 1 ? found->front().pids : std::vector<int>{-1};
  };
  const int self = ::getpid();
  EXPECT_EQ(holders(), std::vector<int>{self});
  EXPECT_EQ(holders(), std::vector<int>{self});

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;)
      ::pause();
  }
  std::vector<int> both = {self, child};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(holders(), both);
  ::close(sock);
  EXPECT_EQ(holders(), std::vector<int>{child});

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(test::eventually([&] { return tcp_listeners(wanted).value().empty(); }));
}

}  // namespace
}  // namespace velnar::platform
