/*
 * Checks how PHP extension file names map to extension names and back for each target platform.
 * php_extension_name parses a file name, and php_extension_file builds a path under a runtime's
 * ext folder. The listing functions scan that folder for names or for name and file pairs, and
 * enabled_php_extensions combines the scan with PhpSettings. The tests write files into a
 * temporary runtime and compare the sorted results, and php_extension_load_name turns a listed
 * pair into the text written after extension=.
 */
#include "components/php_extensions.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using platform::Target;

// On Windows only php_<name>.dll qualifies, matched in any case and folded to lower case. On Linux
// both <name>.so and php_<name>.so qualify. opcache is refused on both targets, as are an empty
// name after the prefix, a trailing suffix such as .bak, and the other platform's file type.
TEST(PhpExtensions, FileNamesGiveExtensionNames) {
  struct Case {
    std::string_view file;
    Target target;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"php_curl.dll", Target::Windows, "curl"},
      {"PHP_CURL.DLL", Target::Windows, "curl"},
      {"php_pdo_mysql.dll", Target::Windows, "pdo_mysql"},
      {"php_opcache.dll", Target::Windows, std::nullopt},
      {"php_gd.dll.bak", Target::Windows, std::nullopt},
      {"php_.txt", Target::Windows, std::nullopt},
      {"php_.dll", Target::Windows, std::nullopt},
      {"curl.dll", Target::Windows, std::nullopt},
      {"curl.so", Target::Linux, "curl"},
      {"pdo_mysql.so", Target::Linux, "pdo_mysql"},
      {"opcache.so", Target::Linux, std::nullopt},
      {"PHP_OPCACHE.SO", Target::Linux, std::nullopt},
      {"PHP_CURL.SO", Target::Linux, "curl"},
      {"php_curl.so", Target::Linux, "curl"},
      {"Intl.so", Target::Linux, "intl"},
      {"curl.so.bak", Target::Linux, std::nullopt},
      {".so", Target::Linux, std::nullopt},
      {"php_.so", Target::Linux, std::nullopt},
      {"php_curl.dll", Target::Linux, std::nullopt},
  };
  // The file name is streamed into the failure text so that a failing case can be told apart from
  // the others.
  for (const Case& c : cases) {
    EXPECT_EQ(php_extension_name(c.file, c.target), c.name) << c.file;
  }
  // In the reverse direction the file is built in the platform's usual spelling under
  // <runtime>/ext, even for opcache, which the name parser refuses.
  EXPECT_EQ(php_extension_file("/p/8.2.29", "opcache", Target::Linux),
            fs::path("/p/8.2.29/ext/opcache.so"));
  EXPECT_EQ(php_extension_file("/p/8.2.29", "opcache", Target::Windows),
            fs::path("/p/8.2.29/ext/php_opcache.dll"));
}

// Each test gets an empty temporary runtime folder; add writes a small file of the given name
// under its ext subfolder.
class PhpRuntimeExt : public ::testing::Test {
 protected:
  void add(std::string_view file) { test::write_file(m_dir / "ext" / file, "x"); }
  test::TempDir m_dir;
};

// Of the five files only zip.so and curl.so qualify. The folder intl.so also counts because
// entries are judged by name alone, and the result comes out sorted by name, not in creation
// order.
TEST_F(PhpRuntimeExt, AvailableListIsSortedAndSkipsWhatDoesNotQualify) {
  for (std::string_view f : {"zip.so", "curl.so", "opcache.so", "readme.txt", "gd.so.bak"})
    add(f);
  fs::create_directories(m_dir / "ext" / "intl.so");  // the type of an entry is not looked at
  EXPECT_EQ(list_php_extensions(m_dir.path(), Target::Linux),
            (std::vector<std::string>{"curl", "intl", "zip"}));
}

// gd has two spellings, but the expected list keeps one gd entry, paired with gd.so. The entries
// come sorted by extension name.
TEST_F(PhpRuntimeExt, EveryLinuxSpellingIsListedWithTheFileThatLoadsIt) {
  for (std::string_view f : {"PHP_CURL.SO", "gd.so", "php_gd.so", "php_zip.so", "Intl.so"})
    add(f);
  const std::vector<PhpExtensionFile> files = list_php_extension_files(m_dir.path(), Target::Linux);
  EXPECT_EQ(
      files,
      (std::vector<PhpExtensionFile>{
          {"curl", "PHP_CURL.SO"}, {"gd", "gd.so"}, {"intl", "Intl.so"}, {"zip", "php_zip.so"}}));
  // PHP tries "extension=<value>" as a file in ext first, then as <value>.so: the usual name is
  // written bare, every other spelling as the file itself.
  std::vector<std::string> load;
  for (const PhpExtensionFile& f : files)
    load.push_back(php_extension_load_name(f, Target::Linux));
  // Only gd.so, the bare <name>.so spelling, is written as the name. The upper-case, capitalised
  // and php_-prefixed files are written as full file names.
  EXPECT_EQ(load, (std::vector<std::string>{"PHP_CURL.SO", "gd", "Intl.so", "php_zip.so"}));
  // On Windows the pair loads by its name even though its file is spelled in upper case.
  EXPECT_EQ(php_extension_load_name({"curl", "PHP_CURL.DLL"}, Target::Windows), "curl");
}

TEST_F(PhpRuntimeExt, WindowsRuntimeListsCaseFoldedNames) {
  for (std::string_view f : {"PHP_CURL.DLL", "php_xdebug.dll", "php_opcache.dll", "php_gd.dll"}) {
    add(f);
  }
  // opcache is dropped, and the upper-case file is listed as curl, sorted among the others.
  EXPECT_EQ(list_php_extensions(m_dir.path(), Target::Windows),
            (std::vector<std::string>{"curl", "gd", "xdebug"}));
}

// No file was ever added, so ext does not exist; listing and enabling both give empty results
// rather than failing.
TEST_F(PhpRuntimeExt, NoExtFolderEnablesNothing) {
  EXPECT_TRUE(list_php_extensions(m_dir.path(), Target::Linux).empty());
  EXPECT_TRUE(enabled_php_extensions(m_dir.path(), default_php_settings(), Target::Linux).empty());
}

// Each case sets only the two lists on a default PhpSettings. It expects the sorted enabled names:
// the defaults present on disk, minus disabled ones, plus extras that have a file, with no repeats
// and with case-sensitive matching.
TEST_F(PhpRuntimeExt, EnabledListFollowsDefaultsDisabledAndExtras) {
  for (std::string_view f : {"curl.so", "gd.so", "zip.so", "xdebug.so", "intl.so"})
    add(f);
  struct Case {
    std::vector<std::string> disabled, extra;
    std::vector<std::string> enabled;
  };
  const std::vector<Case> cases = {
      {{}, {}, {"curl", "gd", "intl", "zip"}},  // xdebug only on request
      {{}, {"xdebug"}, {"curl", "gd", "intl", "xdebug", "zip"}},
      {{}, {"redis"}, {"curl", "gd", "intl", "zip"}},  // no redis.so: left out silently
      {{"curl", "zip"}, {}, {"gd", "intl"}},
      {{"curl"}, {"curl"}, {"curl", "gd", "intl", "zip"}},  // an extra wins over disabling
      {{"xdebug"}, {}, {"curl", "gd", "intl", "zip"}},      // disabling a non-default: no effect
      {{}, {"gd", "xdebug", "xdebug"}, {"curl", "gd", "intl", "xdebug", "zip"}},  // no repeats
      {{"Curl"}, {}, {"curl", "gd", "intl", "zip"}},  // exact names only
  };
  for (const Case& c : cases) {
    PhpSettings s;
    s.disabled_extensions = c.disabled;
    s.extra_extensions = c.extra;
    EXPECT_EQ(enabled_php_extensions(m_dir.path(), s, Target::Linux), c.enabled)
        << ::testing::PrintToString(c.disabled) << " / " << ::testing::PrintToString(c.extra);
  }
}

// Every name in kDefaultPhpExtensions is on disk, plus opcache, which must not appear. The enabled
// list then equals default_php_extensions() exactly, order included.
TEST_F(PhpRuntimeExt, AllDefaultsPresentGiveTheDefaultTableInOrder) {
  for (std::string_view name : kDefaultPhpExtensions)
    add(std::string(name) + ".so");
  add("opcache.so");
  EXPECT_EQ(enabled_php_extensions(m_dir.path(), default_php_settings(), Target::Linux),
            default_php_extensions());
}

}  // namespace
}  // namespace velnar
