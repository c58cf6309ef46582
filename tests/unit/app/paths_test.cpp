#include "app/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

using Env = std::map<std::string, std::string>;

Paths resolve(const Env& env) {
  return resolve_paths_from([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(ResolvePaths, Table) {
  struct Case {
    Env env;
    std::string home, bin, app_data, db_file;
  };
  const std::vector<Case> cases = {
      // Defaults from the user's home folder.
      {{{"HOME", "/home/u"}},
       "/home/u/Velnar", "/home/u/Velnar/bin", "/home/u/.local/share/Velnar",
       "/home/u/.local/share/Velnar/velnar.sqlite"},
      // XDG_DATA_HOME decides the data folder; the home folder is unaffected.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data/x"}},
       "/home/u/Velnar", "/home/u/Velnar/bin", "/data/x/Velnar", "/data/x/Velnar/velnar.sqlite"},
      // VELNAR_HOME wins for home only.
      {{{"HOME", "/home/u"}, {"VELNAR_HOME", "/srv/stack"}, {"XDG_DATA_HOME", "/data/x"}},
       "/srv/stack", "/srv/stack/bin", "/data/x/Velnar", "/data/x/Velnar/velnar.sqlite"},
      // A trailing separator gets no second one.
      {{{"HOME", "/home/u"}, {"VELNAR_HOME", "/srv/x/"}, {"VELNAR_DATA", "/d/"}},
       "/srv/x/", "/srv/x/bin", "/d/", "/d/velnar.sqlite"},
      // Empty values count as unset.
      {{{"HOME", "/home/u"}, {"VELNAR_HOME", ""}, {"VELNAR_DATA", ""}, {"XDG_DATA_HOME", ""}},
       "/home/u/Velnar", "/home/u/Velnar/bin", "/home/u/.local/share/Velnar",
       "/home/u/.local/share/Velnar/velnar.sqlite"},
      // A relative XDG_DATA_HOME is ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}},
       "/home/u/Velnar", "/home/u/Velnar/bin", "/home/u/.local/share/Velnar",
       "/home/u/.local/share/Velnar/velnar.sqlite"},
      // Nothing but VELNAR_HOME: the data folder lives inside home.
      {{{"VELNAR_HOME", "/v"}}, "/v", "/v/bin", "/v/appdata", "/v/appdata/velnar.sqlite"},
      // Non-ASCII names are used unchanged.
      {{{"HOME", "/home/çağrı"}, {"VELNAR_DATA", "/veri/ş"}},
       "/home/çağrı/Velnar", "/home/çağrı/Velnar/bin", "/veri/ş", "/veri/ş/velnar.sqlite"},
  };
  for (const auto& c : cases) {
    const Paths p = resolve(c.env);
    SCOPED_TRACE(c.home);
    EXPECT_EQ(p.home, c.home);
    EXPECT_EQ(p.bin, c.bin);
    EXPECT_EQ(p.etc, std::filesystem::path(c.home) / "etc");
    EXPECT_EQ(p.logs, std::filesystem::path(c.home) / "logs");
    EXPECT_EQ(p.data, std::filesystem::path(c.home) / "data");
    EXPECT_EQ(p.app_data, c.app_data);
    EXPECT_EQ(p.db_file, c.db_file);
  }
}

TEST(ResolvePaths, RelativeFoldersAreTakenFromTheWorkingDirectory) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  const Paths p = resolve({{"VELNAR_HOME", "stack"}, {"VELNAR_DATA", "../data"}});
  EXPECT_EQ(p.home, cwd / "stack");
  EXPECT_EQ(p.bin, cwd / "stack" / "bin");
  EXPECT_EQ(p.app_data, cwd / "../data");
  EXPECT_EQ(p.db_file, cwd / "../data" / "velnar.sqlite");
}

// The home and data folders through links: every folder of Paths by its real path, the part
// that does not exist yet kept as written.
TEST(RealPaths, LinksAreResolvedAsFarAsTheFoldersExist) {
  namespace fs = std::filesystem;
  const test::TempDir dir;
  fs::create_directories(dir / "disk" / "stack");
  fs::create_directory_symlink(dir / "disk", dir / "link");
  const fs::path real = fs::canonical(dir.path()) / "disk";
  const Paths p = real_paths(resolve({{"VELNAR_HOME", (dir / "link" / "stack").string()},
                                      {"VELNAR_DATA", (dir / "link" / "new" / "data").string()}}));
  EXPECT_EQ(p.home, real / "stack");
  EXPECT_EQ(p.bin, real / "stack" / "bin");
  EXPECT_EQ(p.logs, real / "stack" / "logs");
  EXPECT_EQ(p.app_data, real / "new" / "data");
  EXPECT_EQ(p.db_file, real / "new" / "data" / "velnar.sqlite");
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A folder made here is the owner's alone whichever way; one that was there keeps its mode only
// when it may be the user's choice. Links and files in the way are never changed.
TEST(PrivateFolder, MadeOwnerOnlyAndAnExistingOneFixedOnlyWhenItIsOurs) {
  namespace fs = std::filesystem;
  using Make = Status (*)(const fs::path&);
  struct Case {
    const char* what;
    Make make;
    mode_t existing;  // 0: not there
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"create, missing", create_private_folder, 0, 0700},
      {"create, existing", create_private_folder, 0755, 0755},
      {"ensure, missing", ensure_private_folder, 0, 0700},
      {"ensure, existing and open to all", ensure_private_folder, 0777, 0700},
      {"ensure, existing and open to the group", ensure_private_folder, 0750, 0700},
      {"ensure, existing and private already", ensure_private_folder, 0500, 0500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path folder = dir / "parent" / "folder";
    if (c.existing != 0) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms(c.existing));
    }
    const mode_t old_umask = ::umask(022);
    const Status made = c.make(folder);
    ::umask(old_umask);
    ASSERT_TRUE(made) << made.error().diagnostic();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder), c.expected);
    if (c.existing == 0) {
      EXPECT_EQ(mode_of(dir / "parent"), 0755u);  // only the folder itself
    }
  }

  const test::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::permissions(dir / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  test::write_file(dir / "file", "x");
  for (Make make : {create_private_folder, ensure_private_folder}) {
    EXPECT_TRUE(make(dir / "link"));
    EXPECT_EQ(mode_of(dir / "elsewhere"), 0755u);
    const Status file = make(dir / "file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), AppError::Kind::Io);
  }
}

}  // namespace
}  // namespace velnar
