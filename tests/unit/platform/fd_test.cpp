#include "platform/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace velnar::platform {
namespace {

std::pair<UniqueFd, UniqueFd> make_pipe() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Bytes that differ from piece to piece, so a piece read twice or skipped shows.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(ReadAll, APipeFedInSmallPiecesUntilTheWriterCloses) {
  auto [in, out] = make_pipe();
  const std::string data = pattern(200'000);
  std::jthread writer([&, fd = std::move(out)] {
    for (std::size_t at = 0; at < data.size(); at += 1000) {
      ASSERT_TRUE(write_all(fd, std::string_view(data).substr(at, 1000)));
      if (at % 50'000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto text = read_all(in);
  writer.join();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, data);
}

TEST(ReadFile, LargerThanOneReadPieceAndTheFailures) {
  test::TempDir dir;
  const std::string data = pattern(3 * 65536 + 5);
  test::write_file(dir / "big", data);
  const auto text = read_file(dir / "big");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, data);

  EXPECT_EQ(read_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
  // A folder opens but cannot be read: the read's error, not an empty text.
  EXPECT_EQ(read_file(dir.path()).error(), std::errc::is_a_directory);
}

// A write into a full pipe that a signal interrupts answers how much it wrote: write_all goes on
// from there, so the reader gets every byte once and in order.
TEST(WriteAll, ShortWritesGoOnWhereTheyStopped) {
  auto [in, out] = make_pipe();
  const int capacity = ::fcntl(out.get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);

  struct sigaction interrupt {};
  struct sigaction previous {};
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no SA_RESTART: the blocked write returns early
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);

  const std::string data = pattern(4 * static_cast<std::size_t>(capacity) + 123);
  const pthread_t writer = ::pthread_self();
  std::string received;
  std::jthread reader([&] {
    // Once the pipe is full the writer sits inside write(): interrupt it there, then drain.
    int queued = 0;
    while (::ioctl(in.get(), FIONREAD, &queued) == 0 && queued < capacity)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::pthread_kill(writer, SIGUSR1);
    received = read_all(in).value_or("read failed");
  });
  const auto written = write_all(out, data);
  out.reset();
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

}  // namespace
}  // namespace velnar::platform
