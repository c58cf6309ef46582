// What the loader will be asked for: an ELF file's needed libraries and search folders, and the
// system's library folders from the loader's configuration.

#include "platform/elf.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/temp_dir.hpp"

namespace velnar::platform {
namespace {

namespace fs = std::filesystem;

TEST(ElfNeeds, ReadsTheLibrariesAProgramNeeds) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const auto needs = read_elf_needs(self);
  ASSERT_TRUE(needs) << needs.error().message();
  ASSERT_TRUE(*needs);
  EXPECT_NE(std::find((*needs)->needed.begin(), (*needs)->needed.end(), "libc.so.6"),
            (*needs)->needed.end());
  EXPECT_EQ(std::make_pair((*needs)->elf_class, (*needs)->machine), native_elf_identity());

  // The test fixture links a library of the build with no run path at all.
  const auto fixture = read_elf_needs(self.parent_path() / "velnar-test-needs-missing-lib");
  ASSERT_TRUE(fixture && *fixture);
  EXPECT_NE(std::find((*fixture)->needed.begin(), (*fixture)->needed.end(), "libdoesnotexist.so.1"),
            (*fixture)->needed.end());
  EXPECT_TRUE((*fixture)->search_dirs.empty());
}

TEST(ElfNeeds, OtherFilesAreNoElfAndABrokenOneSaysSo) {
  test::TempDir dir;
  test::write_file(dir / "script", "#!/bin/sh\n");
  test::write_file(dir / "tiny", "\x7f" "E");
  const auto script = read_elf_needs(dir / "script");
  ASSERT_TRUE(script);
  EXPECT_FALSE(*script);
  ASSERT_TRUE(read_elf_needs(dir / "tiny"));
  EXPECT_FALSE(*read_elf_needs(dir / "tiny"));

  std::string head = test::read_file(fs::read_symlink("/proc/self/exe"));
  head.resize(80);  // the header promises program headers that are not there
  test::write_file(dir / "cut", head);
  const auto cut = read_elf_needs(dir / "cut");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), std::error_code(ENOEXEC, std::system_category()));
  EXPECT_FALSE(read_elf_needs(dir / "missing"));
}

TEST(LibraryDirs, TheConfigurationWithItsIncludesThenTheSystemsOwn) {
  test::TempDir dir;
  test::write_file(dir / "ld.so.conf", "# comment\ninclude conf.d/*.conf\n/opt/one\n/opt/one\n");
  test::write_file(dir / "conf.d" / "b.conf", "/opt/b1:/opt/b2, /opt/b3  # trailing\n");
  test::write_file(dir / "conf.d" / "a.conf", "/opt/a\nrelative/ignored\n");
  test::write_file(dir / "conf.d" / "skip.txt", "/opt/never\n");
  const auto dirs = system_library_dirs(dir / "ld.so.conf");
  const std::vector<fs::path> head(dirs.begin(), dirs.begin() + 5);
  EXPECT_EQ(head, (std::vector<fs::path>{"/opt/a", "/opt/b1", "/opt/b2", "/opt/b3", "/opt/one"}));
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), fs::path("/opt/never")), 0);
  EXPECT_EQ(dirs.back(), fs::path("/usr/lib"));
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), fs::path("/lib")), dirs.end());
}

}  // namespace
}  // namespace velnar::platform
