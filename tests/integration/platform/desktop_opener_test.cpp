#include "platform/desktop_opener.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopOpener : public ::testing::Test {
 protected:
  // A stand-in xdg-open in its own folder: it writes down its argument, then runs `tail`.
  std::string stand_in(const std::string& tail) {
    const fs::path folder = m_dir / "bin";
    fs::create_directories(folder);
    test::write_file(folder / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                              (m_dir / "asked").string() + "'\n" + tail + "\n");
    fs::permissions(folder / "xdg-open", fs::perms(0755));
    // An empty entry and a folder without it come first and are passed over.
    // (Built up in steps: GCC 12 at -O3 warns of an overlap in `":" + string` that cannot be.)
    std::string path = ":";
    path += (m_dir / "none").string();
    path += ":";
    path += folder.string();
    return path;
  }
  std::string asked() {
    std::error_code ec;
    return fs::exists(m_dir / "asked", ec) ? test::read_file(m_dir / "asked") : "";
  }

  test::TempDir m_dir;
};

TEST_F(DesktopOpener, AnswersWithXdgOpensExitCode) {
  // These stand-ins end at once; past the grace a running one would count as having found
  // something, so the grace must not end before a busy machine has run them to their end.
  constexpr auto kGrace = std::chrono::minutes(1);
  const std::string url = "http://demo.test/";
  EXPECT_TRUE(open_with_xdg_open(url, stand_in("exit 0"), kGrace));
  EXPECT_EQ(asked(), url + "\n");

  // Exit code 3: no method available for opening it.
  const auto refused = open_with_xdg_open(url, stand_in("exit 3"), kGrace);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().no_handler);
  EXPECT_EQ(refused.error().message, "xdg-open ended with exit code 3");
}

TEST_F(DesktopOpener, WithoutXdgOpenNothingOpens) {
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>((m_dir / "none").string())}) {
    const auto missing = open_with_xdg_open("http://demo.test/", path);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().no_handler);
    EXPECT_EQ(missing.error().message, "xdg-open is not installed");
  }
}

TEST_F(DesktopOpener, AnXdgOpenStillRunningHasFoundSomethingToOpenWith) {
  // In a bare session xdg-open runs the browser itself and waits for it: here until the gate
  // opens, which the test does only after the answer.
  const fs::path gate = m_dir / "gate";
  const std::string path =
      stand_in("while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\necho ended >> '" +
               (m_dir / "asked").string() + "'");
  EXPECT_TRUE(open_with_xdg_open("http://demo.test/", path, 200ms));
  EXPECT_TRUE(test::eventually([&] { return asked().starts_with("http://demo.test/\n"); }));
  EXPECT_EQ(asked().find("ended"), std::string::npos);
  // The stand-in must see the gate before the test's folder goes, or it waits for ever.
  test::write_file(gate, "");
  EXPECT_TRUE(test::eventually([&] { return asked().find("ended") != std::string::npos; }));
}

}  // namespace
}  // namespace velnar::platform
