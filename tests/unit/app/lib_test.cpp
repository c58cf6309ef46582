#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "app/program_search.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "app/version.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

TEST(ParseVersion, AcceptsAndRejects) {
  const std::vector<std::pair<std::string, std::optional<Version>>> cases = {
      {"8.3.14", Version{8, 3, 14}},
      {"10", Version{10}},
      {"8.3", Version{8, 3}},
      {"8.3.0.1", Version{8, 3, 0, 1}},
      {"+8.3", Version{8, 3}},
      {"08.3", Version{8, 3}},
      {"4294967295", Version{4294967295u}},
      {"1.2.3.4.5", std::nullopt},
      {"8..3", std::nullopt},
      {"8.3.", std::nullopt},
      {".8", std::nullopt},
      {"8.3-RC1", std::nullopt},
      {"v8.3", std::nullopt},
      {"", std::nullopt},
      {"8. 3", std::nullopt},
      {"++8", std::nullopt},
      {"-1", std::nullopt},
      {"4294967296", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_version(text), expected) << text;
  }
}

TEST(ParseVersion, NewestFirstOrder) {
  std::vector<std::string> versions = {"8.2.0", "8.10.1", "8.3", "8.3.1", "abc", "8.3.0"};
  std::sort(versions.begin(), versions.end(), version_newer);
  EXPECT_EQ(versions,
            (std::vector<std::string>{"8.10.1", "8.3.1", "8.3.0", "8.3", "8.2.0", "abc"}));

  // Texts that are not versions go last and keep their order.
  std::vector<std::string> mixed = {"latest", "8.3", "beta", "8.4", "alpha"};
  std::stable_sort(mixed.begin(), mixed.end(), version_newer);
  EXPECT_EQ(mixed, (std::vector<std::string>{"8.4", "8.3", "latest", "beta", "alpha"}));
}

TEST(JoinLastLines, KeepsLastNonBlankLines) {
  EXPECT_EQ(join_last_lines("x\r\na\r\n  \r\nb\r\n", 2), "a \u23CE b");
  EXPECT_EQ(join_last_lines("one\ntwo", 5), "one \u23CE two");
  EXPECT_EQ(join_last_lines("  indented  \n", 1), "  indented  ");
  EXPECT_EQ(join_last_lines("\n \n\t\n", 3), "");
  EXPECT_EQ(join_last_lines("", 3), "");
}

TEST(PathText, ForwardSlashesAndNormalForm) {
  EXPECT_EQ(to_forward_slashes("\\\\?\\C:\\Velnar\\etc", platform::Target::Windows),
            "C:/Velnar/etc");
  // Elsewhere a backslash belongs to the name: rewritten, it would name another folder.
  EXPECT_EQ(to_forward_slashes("/srv/w\\x", platform::Target::Linux), "/srv/w\\x");
  EXPECT_EQ(to_forward_slashes("/home/u/Velnar/etc"), "/home/u/Velnar/etc");
  EXPECT_EQ(normalize_path_text("\\\\?\\C:/Velnar/BIN\\\\"), "c:\\velnar\\bin");
  EXPECT_EQ(normalize_path_text("/home/ÇAĞRI/Velnar"), "\\home\\çağri\\velnar");
}

TEST(PathIsWithin, WindowsIgnoresCaseAndSeparatorsLinuxComparesExactly) {
  using platform::Target;
  struct Case {
    const char* folder;
    const char* candidate;
    Target target;
    bool within;
  };
  const Case cases[] = {
      {"C:\\Velnar", "c:/velnar/bin/nginx.exe", Target::Windows, true},
      {"C:\\Velnar", "C:\\Velnar2\\x", Target::Windows, false},
      {"C:\\Velnar\\", "C:\\Velnar", Target::Windows, true},
      {"\\\\?\\C:\\Velnar", "C:\\VELNAR\\bin", Target::Windows, true},
      {"", "C:\\Velnar", Target::Windows, false},
      // Letter case counts: another stack in a folder named like ours in other letters.
      {"/home/u/Velnar", "/home/u/velnar/bin/php/8.3.0/php-cgi", Target::Linux, false},
      {"/home/ÇAĞRI/Velnar", "/home/çağri/velnar/bin/nginx", Target::Linux, false},
      {"/home/u/Velnar", "/home/u/Velnar/bin/php/8.3.0/php-cgi", Target::Linux, true},
      {"/home/u/Velnar/", "/home/u/Velnar", Target::Linux, true},
      {"/home/u//Velnar/./bin", "/home/u/Velnar/bin/nginx", Target::Linux, true},
      {"/home/u/Velnar", "/home/u/Velnar/../Other/nginx", Target::Linux, false},
      {"/home/u/Velnar", "/home/u/Velnar-old/bin/nginx", Target::Linux, false},
      {"/home/u/Velnar", "/usr/sbin/nginx", Target::Linux, false},
      // A backslash is part of a name, not a separator.
      {"/srv/a\\b", "/srv/a\\b/nginx", Target::Linux, true},
      {"/srv/a\\b", "/srv/a/b/nginx", Target::Linux, false},
      {"/srv/a", "/srv/a\\b/nginx", Target::Linux, false},
      {"/", "/usr/sbin/nginx", Target::Linux, true},
      {"", "/usr/sbin/nginx", Target::Linux, false},
      {"", "", Target::Linux, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_is_within(c.folder, c.candidate, c.target), c.within)
        << c.folder << " / " << c.candidate;
  }
}

// The kernel reports a program's path with every link resolved; a folder reached through a link
// still holds it. The candidate itself is never resolved: a link inside it is just a name.
TEST(PathIsWithin, OnLinuxTheFolderIsResolvedTheCandidateIsNot) {
  const test::TempDir dir;
  fs::create_directories(dir / "real" / "bin");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_directory_symlink(dir / "real", dir / "elsewhere");
  const auto within = [](const fs::path& folder, const fs::path& candidate) {
    return path_is_within(folder, candidate, platform::Target::Linux);
  };
  EXPECT_TRUE(within(dir / "link", dir / "real" / "bin" / "nginx"));
  EXPECT_TRUE(within(dir / "link" / "bin", dir / "real" / "bin" / "nginx"));
  EXPECT_TRUE(within(dir / "real", dir / "real" / "bin" / "nginx"));
  EXPECT_FALSE(within(dir / "real", dir / "elsewhere" / "bin" / "nginx"));
  // A folder that does not exist yet is resolved as far as it exists.
  EXPECT_TRUE(within(dir / "link" / "new", dir / "real" / "new" / "nginx"));
}

TEST(FindInPath, WindowsRules) {
  std::set<std::string> files = {"C:\\a\\tool.exe", "C:\\b\\tool.cmd", "C:\\c\\only"};
  auto probe = [&](const std::string& p) { return files.count(p) > 0; };
  // PATHEXT unset: the default list; an earlier folder wins over a later one.
  EXPECT_EQ(find_in_path_windows("C:\\a;C:\\b", std::nullopt, "tool", probe), "C:\\a\\tool.exe");
  EXPECT_EQ(find_in_path_windows("\"C:\\b\";;C:\\a", std::nullopt, "tool", probe),
            "C:\\b\\tool.cmd");
  // Extensions are lower-cased and tried in their order within one folder.
  files.insert("C:\\a\\tool.bat");
  EXPECT_EQ(find_in_path_windows("C:\\a", ".BAT;.EXE", "tool", probe), "C:\\a\\tool.bat");
  // The bare name is never tried; no PATH gives none.
  EXPECT_EQ(find_in_path_windows("C:\\c", std::nullopt, "only", probe), std::nullopt);
  EXPECT_EQ(find_in_path_windows(std::nullopt, std::nullopt, "tool", probe), std::nullopt);
}

TEST(FindInPath, LinuxSkipsEmptyEntriesAndNonPrograms) {
  test::TempDir dir;
  test::write_file(dir / "a/tool", "#!/bin/sh\n");  // not executable
  test::write_file(dir / "b/tool", "#!/bin/sh\n");
  ::chmod((dir / "b/tool").c_str(), 0755);
  fs::create_directories(dir / "c/tool");  // a folder named like the program
  ::chmod((dir / "c/tool").c_str(), 0755);
  test::write_file(dir / "cwd-tool", "");

  const std::string path =
      (dir / "a").string() + "::" + (dir / "c").string() + ":" + (dir / "b").string();
  test::ScopedEnv env("PATH", path);
  EXPECT_EQ(find_in_path("tool"), dir / "b/tool");
  EXPECT_EQ(find_in_path("missing"), std::nullopt);
  {
    test::ScopedEnv unset("PATH", std::nullopt);
    EXPECT_EQ(find_in_path("tool"), std::nullopt);
  }
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

TEST(WriteIfChanged, UnchangedTextTouchesNothing) {
  test::TempDir dir;
  const fs::path file = dir / "etc/php/8.3/php.ini";
  ASSERT_TRUE(write_if_changed(file, "a=1\n").has_value());  // creates the parent folders
  EXPECT_EQ(test::read_file(file), "a=1\n");
  EXPECT_FALSE(fs::exists(file.string() + ".bak"));

  const auto before = stat_of(file);
  ASSERT_TRUE(write_if_changed(file, "a=1\n").has_value());
  const auto after = stat_of(file);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"php.ini"});
}

TEST(WriteIfChanged, ChangedTextLeavesOneBackupOfThePreviousText) {
  test::TempDir dir;
  const fs::path file = dir / "nginx.conf";
  ASSERT_TRUE(write_if_changed(file, "one").has_value());
  ASSERT_TRUE(write_if_changed(file, "two").has_value());
  ASSERT_TRUE(write_if_changed(file, "three").has_value());
  EXPECT_EQ(test::read_file(file), "three");
  EXPECT_EQ(test::read_file(dir / "nginx.conf.bak"), "two");
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
    ++count;
  EXPECT_EQ(count, 2u);  // no temporary file left behind
}

// A writer killed mid-write leaves its temporary: the next write of the same file removes it, and
// the backup's, but never a temporary a writer still holds, nor any other name.
TEST(WriteIfChanged, TheNextWriteRemovesTheTemporariesACrashLeft) {
  test::TempDir dir;
  const fs::path file = dir / "hosts";
  ASSERT_TRUE(write_if_changed(file, "one").has_value());
  const std::vector<std::string> stale = {"hosts.velnar-tmp-0123456789ab",
                                          "hosts.velnar.bak.velnar-tmp-a1b2c3d4e5f6"};
  const std::set<std::string> kept = {"hosts",
                                      "hosts.velnar.bak",
                                      "hosts.tmp-0123456789ab",
                                      "hosts.velnar-tmp-x",
                                      "nginx.conf.velnar-tmp-0123456789ab",
                                      "hosts.velnar-tmp-bbbbbbbbbbbb"};
  for (const std::string& name : stale)
    test::write_file(dir / name, "half");
  for (const std::string& name : kept) {
    if (name != "hosts") test::write_file(dir / name, "x");
  }
  // A writer at work holds its temporary's lock.
  const int held = ::open((dir / "hosts.velnar-tmp-bbbbbbbbbbbb").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(write_if_changed(file, "two", WriteSpec{.backup_suffix = ".velnar.bak"}));
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      out.insert(e.path().filename());
    return out;
  };
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(test::read_file(dir / "hosts.velnar.bak"), "one");

  ::close(held);
  ASSERT_TRUE(write_if_changed(file, "three", WriteSpec{.backup_suffix = ".velnar.bak"}));
  EXPECT_FALSE(names().contains("hosts.velnar-tmp-bbbbbbbbbbbb"));
}

TEST(WriteIfChanged, ModesAndFailures) {
  test::TempDir dir;
  const fs::path secret = dir / "config.inc.php";
  ASSERT_TRUE(write_if_changed(secret, "<?php // 1", FileMode::Private).has_value());
  EXPECT_EQ(stat_of(secret).st_mode & 0777, 0600u);
  ASSERT_TRUE(write_if_changed(secret, "<?php // 2", FileMode::Private).has_value());
  EXPECT_EQ(stat_of(dir / "config.inc.php.bak").st_mode & 0777, 0600u);

  const fs::path shim = dir / "composer";
  ASSERT_TRUE(write_if_changed(shim, "#!/bin/sh\n", FileMode::Executable).has_value());
  EXPECT_EQ(stat_of(shim).st_mode & 0777, 0755u);

  // A file where the parent folder should be.
  test::write_file(dir / "blocker", "x");
  const auto result = write_if_changed(dir / "blocker/child.txt", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "io");
}

TEST(RandomHex, LengthAlphabetAndUniqueness) {
  const std::string a = random_hex(24);
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, random_hex(24));
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("Günlük ⏎ 😀"));
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xE2\x82", "\x80", "\xFF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

// Every character of Unicode's White_Space property trims and splits; its neighbours, and other
// characters sharing its first bytes, do not.
TEST(UnicodeSpace, TrimSplitAndFirstWordKnowEverySpaceAndNothingElse) {
  const std::vector<std::string> spaces = {"\t",           "\n",           "\v",
                                           "\f",           "\r",           " ",
                                           "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                           "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                           "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                           "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                           "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                           "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                           "\xE3\x80\x80"};
  for (const std::string& space : spaces) {
    SCOPED_TRACE(space);
    EXPECT_EQ(trim_unicode_space(space + "a b" + space + space), "a b");
    EXPECT_EQ(split_unicode_space("a" + space + "b" + space),
              (std::vector<std::string_view>{"a", "b"}));
    const std::string words = "ab" + space + space + "c" + space + "d";
    const auto [word, rest] = cut_first_word(words);
    EXPECT_EQ(word, "ab");
    EXPECT_EQ(rest, "c" + space + "d");
  }
  const std::vector<std::string> others = {"\x08",         "\x0E",         "\x1F",
                                           "\xC2\x84",     "\xC2\xA1",     "\xC3\xA7",
                                           "\xE1\x9A\x81", "\xE2\x80\x8B", "\xE2\x80\xAE",
                                           "\xE2\x81\x9E", "\xE3\x80\x81", "\xE4\xB8\x80"};
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    EXPECT_EQ(trim_unicode_space(other + "a" + other), other + "a" + other);
    EXPECT_EQ(split_unicode_space("a" + other + "b").size(), 1u);
    EXPECT_EQ(cut_first_word(other + "a b").first, other + "a");
  }
  EXPECT_EQ(trim_unicode_space(" \t\xE3\x80\x80 "), "");
  EXPECT_EQ(cut_first_word(""), (std::pair<std::string_view, std::string_view>{}));
  EXPECT_EQ(cut_first_word("one"), (std::pair<std::string_view, std::string_view>{"one", ""}));
}

TEST(PhpMyAdminUrl, PortOnlyWhenNot80) {
  EXPECT_EQ(phpmyadmin_url(80), "http://localhost/phpmyadmin/");
  EXPECT_EQ(phpmyadmin_url(8080), "http://localhost:8080/phpmyadmin/");
}

}  // namespace
}  // namespace velnar
