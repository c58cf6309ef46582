#include "app/paths.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velnar
