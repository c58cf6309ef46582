// The install step (scripts/install over the CMake install rule) on the program this build made:
// the layout the self-update works in, the launcher, the desktop entry and the icon; a reinstall;
// packagers' DESTDIR; and --uninstall, which removes exactly what was put there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/update_install.hpp"
#include "tests/support/install_step.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

const std::string kVersion = "0.2.0";

// The lines of a text file.
std::vector<std::string> lines_of(const fs::path& file) {
  std::istringstream in(test::read_file(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool has_line(const fs::path& file, const std::string& line) {
  const auto lines = lines_of(file);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool regular_executable(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0755;
}

// What `file` says of a program, after its name.
std::string file_type(const fs::path& program) {
  return test::run({"/usr/bin/file", "-b", program.string()}).output;
}

class InstallStep : public ::testing::Test {
 protected:
  // A user whose HOME is the test's: the default prefix is <home>/.local.
  test::RunResult install(const std::vector<std::string>& args = {}) {
    auto result = test::run_install_step(prefix(), args, environment());
    return result;
  }
  test::EnvChanges environment() const {
    return {{"HOME", home().string()}, {"XDG_CONFIG_HOME", (home() / ".config").string()}};
  }
  fs::path home() const { return m_dir / "user"; }
  fs::path prefix() const { return home() / ".local"; }
  fs::path root() const { return prefix() / "lib" / "velnar"; }
  fs::path built() const { return test::helper_program("velnar"); }

  test::TempDir m_dir;
};

TEST_F(InstallStep, PlacesTheProgramWhereItsUpdateFindsItAndUninstallRemovesExactlyThat) {
  // The user's Velnar folders and neighbours of every file the step writes.
  test::write_file(home() / "Velnar" / "etc" / "keep", "home");
  test::write_file(home() / ".local" / "share" / "Velnar" / "velnar.sqlite", "data");
  test::write_file(prefix() / "bin" / "other-tool", "#!/bin/sh\n");
  test::write_file(prefix() / "share" / "applications" / "other.desktop", "[Desktop Entry]\n");

  const auto installed = install();
  ASSERT_EQ(installed.code, 0) << installed.output;

  const fs::path program = root() / "versions" / kVersion / "bin" / "velnar";
  EXPECT_TRUE(regular_executable(program));
  // Without its debugging information and symbols, which the build keeps.
  EXPECT_NE(file_type(program).find(", stripped"), std::string::npos) << file_type(program);
  EXPECT_NE(file_type(built()).find(", not stripped"), std::string::npos) << file_type(built());
  EXPECT_LT(fs::file_size(program), fs::file_size(built()));
  EXPECT_EQ(fs::read_symlink(root() / "current"), fs::path("versions") / kVersion);
  EXPECT_EQ(test::names_in(root()), (std::set<std::string>{"current", "versions"}));
  EXPECT_EQ(test::names_in(root() / "versions"), (std::set<std::string>{kVersion}));
  // What the update needs of the running program: the launcher leads to it, and from it the
  // update finds the root, which start at login names too.
  const fs::path launcher = prefix() / "bin" / "velnar";
  EXPECT_EQ(fs::read_symlink(launcher), "../lib/velnar/current/bin/velnar");
  EXPECT_EQ(fs::canonical(launcher), fs::canonical(program));
  const auto found = installation_root(fs::canonical(launcher));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, fs::canonical(root()));
  EXPECT_EQ(installed_program(*found), fs::canonical(root()) / "current" / "bin" / "velnar");

  const fs::path entry = prefix() / "share" / "applications" / "velnar.desktop";
  const std::string current_program = (root() / "current" / "bin" / "velnar").string();
  EXPECT_EQ(lines_of(entry).front(), "[Desktop Entry]");
  for (const std::string& line :
       std::vector<std::string>{"Type=Application", "Name=Velnar", "Icon=velnar", "Terminal=false",
                                "Exec=" + current_program, "TryExec=" + current_program}) {
    EXPECT_TRUE(has_line(entry, line)) << line << "\n" << test::read_file(entry);
  }
  const fs::path icon =
      prefix() / "share" / "icons" / "hicolor" / "scalable" / "apps" / "velnar.svg";
  EXPECT_EQ(test::read_file(icon),
            test::read_file(test::source_dir() / "ui/public/velnar-mark.svg"));

  const auto removed = install({"--uninstall"});
  ASSERT_EQ(removed.code, 0) << removed.output;
  for (const fs::path& gone : {launcher, entry, icon, root()})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  for (const fs::path& kept :
       {home() / "Velnar" / "etc" / "keep",
        home() / ".local" / "share" / "Velnar" / "velnar.sqlite", prefix() / "bin" / "other-tool",
        prefix() / "share" / "applications" / "other.desktop"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_EQ(removed.output.find("Left in place"), std::string::npos) << removed.output;

  // Nothing left to remove is no failure.
  const auto again = install({"--uninstall"});
  EXPECT_EQ(again.code, 0) << again.output;
}

// A reinstall of the same version makes a new folder and switches `current` to it before the
// old one is replaced: at no moment does `current` name less than a whole program.
TEST_F(InstallStep, AReinstallReplacesTheVersionFolderWhileCurrentAlwaysNamesAWholeProgram) {
  ASSERT_EQ(install().code, 0);
  const fs::path version = root() / "versions" / kVersion;
  test::write_file(version / "left-from-before", "old");
  const auto size = fs::file_size(version / "bin" / "velnar");

  std::atomic<bool> done = false;
  std::atomic<int> looks = 0, broken = 0;
  std::thread watcher([&] {
    const fs::path program = root() / "current" / "bin" / "velnar";
    while (!done) {
      struct stat st {};
      if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          static_cast<std::uintmax_t>(st.st_size) != size) {
        ++broken;
      }
      ++looks;
    }
  });
  // Looking before the install starts: a watcher not yet scheduled would have seen none of it.
  while (looks == 0)
    std::this_thread::yield();
  const auto again = install();
  done = true;
  watcher.join();
  ASSERT_EQ(again.code, 0) << again.output;
  EXPECT_GT(looks, 0);
  EXPECT_EQ(broken, 0) << "of " << looks << " looks";
  EXPECT_FALSE(fs::exists(version / "left-from-before"));
  EXPECT_TRUE(regular_executable(version / "bin" / "velnar"));
  EXPECT_EQ(fs::read_symlink(root() / "current"), fs::path("versions") / kVersion);
  // No half-made folder or link stays behind.
  EXPECT_EQ(test::names_in(root()), (std::set<std::string>{"current", "versions"}));
  EXPECT_EQ(test::names_in(root() / "versions"), (std::set<std::string>{kVersion}));
}

// Installing another version keeps the one `current` named before and removes older ones, as an
// update does; what the step cannot call its own stays, and --uninstall says so.
TEST_F(InstallStep, AnotherVersionKeepsTheOneBeforeAndUninstallLeavesWhatIsNotItsOwn) {
  const auto install_version = [&](const std::string& version) {
    return test::run(
        {"/usr/bin/cmake", "-DVELNAR_ACTION=install", "-DCMAKE_INSTALL_PREFIX=" + prefix().string(),
         "-DVELNAR_VERSION=" + version, "-DVELNAR_PROGRAM=/bin/true",
         "-DVELNAR_ICON=" + (test::source_dir() / "ui/public/velnar-mark.svg").string(), "-P",
         (test::source_dir() / "cmake/VelnarInstall.cmake").string()});
  };
  for (const std::string version : {"0.1.0", "0.1.5"}) {
    const auto placed = install_version(version);
    ASSERT_EQ(placed.code, 0) << placed.output;
  }
  EXPECT_EQ(test::names_in(root() / "versions"), (std::set<std::string>{"0.1.0", "0.1.5"}));
  ASSERT_EQ(install().code, 0);
  EXPECT_EQ(test::names_in(root() / "versions"), (std::set<std::string>{"0.1.5", kVersion}));
  // Back to the older one: the version it replaced stays.
  ASSERT_EQ(install_version("0.1.5").code, 0);
  EXPECT_EQ(test::names_in(root() / "versions"), (std::set<std::string>{"0.1.5", kVersion}));
  EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.1.5");

  // A file of the user's in the root, and a launcher that is now another program's.
  test::write_file(root() / "notes.txt", "mine");
  const fs::path launcher = prefix() / "bin" / "velnar";
  fs::remove(launcher);
  fs::create_symlink("/bin/true", launcher);
  const auto removed = install({"--uninstall"});
  ASSERT_EQ(removed.code, 0) << removed.output;
  EXPECT_EQ(test::names_in(root()), (std::set<std::string>{"notes.txt"}));
  EXPECT_EQ(fs::read_symlink(launcher), "/bin/true");
  EXPECT_NE(removed.output.find(launcher.string()), std::string::npos) << removed.output;
  EXPECT_NE(removed.output.find("notes.txt"), std::string::npos) << removed.output;
}

// A packager's staging: every file below DESTDIR, every path written into them the installed
// system's, the launcher relative. A prefix with a blank and a percent sign is quoted in Exec.
TEST_F(InstallStep, UnderDestdirFilesGoBelowItAndNameTheInstalledSystem) {
  const fs::path stage = m_dir / "stage";
  const std::string prefix = "/opt/velnar 100%";
  const fs::path build = built().parent_path().parent_path();
  const auto installed =
      test::run({"/usr/bin/cmake", "--install", build.string(), "--prefix", prefix},
                {{"DESTDIR", stage.string()}});
  ASSERT_EQ(installed.code, 0) << installed.output;

  const fs::path staged = stage / fs::path(prefix).relative_path();
  const fs::path program = staged / "lib/velnar/versions" / kVersion / "bin/velnar";
  EXPECT_TRUE(regular_executable(program));
  // Not stripped unless asked (--strip): packaging tools split the debugging information off.
  EXPECT_EQ(fs::file_size(program), fs::file_size(built()));
  EXPECT_EQ(fs::read_symlink(staged / "lib/velnar/current"), fs::path("versions") / kVersion);
  EXPECT_EQ(fs::read_symlink(staged / "bin/velnar"), "../lib/velnar/current/bin/velnar");
  const fs::path entry = staged / "share/applications/velnar.desktop";
  EXPECT_TRUE(has_line(entry, "Exec=\"/opt/velnar 100%%/lib/velnar/current/bin/velnar\""))
      << test::read_file(entry);
  EXPECT_TRUE(has_line(entry, "TryExec=/opt/velnar 100%/lib/velnar/current/bin/velnar"))
      << test::read_file(entry);
  EXPECT_TRUE(fs::exists(staged / "share/icons/hicolor/scalable/apps/velnar.svg"));
  EXPECT_FALSE(fs::exists(prefix));
}

}  // namespace
}  // namespace velnar
