// The build as a user makes it: a plain configure of the source tree is no test build, and the
// program scripts/test builds that way (build-release/) carries none of the test build's hooks,
// such as the variables that replace the update feed and its key or the component manifest.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = VELNAR_SOURCE_DIR;

// The line of a CMake cache that holds `name`, or "" when it has none.
std::string cache_line(const std::string& cache, const std::string& name) {
  const std::string start = name + ":";
  std::size_t at = cache.starts_with(start) ? 0 : cache.find("\n" + start);
  if (at == std::string::npos) return "";
  if (at != 0) ++at;
  return cache.substr(at, cache.find('\n', at) - at);
}

TEST(Build, APlainConfigureIsNoTestBuild) {
  test::TempDir dir;
  const auto configured =
      test::run({"/usr/bin/cmake", "-S", kSource.string(), "-B", (dir / "build").string()});
  ASSERT_EQ(configured.code, 0) << configured.output;
  const std::string cache = test::read_file(dir / "build" / "CMakeCache.txt");
  EXPECT_EQ(cache_line(cache, "VELNAR_TEST_BUILD"), "VELNAR_TEST_BUILD:BOOL=OFF");
  // Without the test build there are no tests to build.
  EXPECT_FALSE(fs::exists(dir / "build" / "tests"));
}

TEST(Build, TheProductionProgramNamesNoTestVariable) {
  const fs::path program = kSource / "build-release" / "bin" / "velnar";
  if (!fs::exists(program)) {
    GTEST_SKIP() << program << " is not built (scripts/test builds it before the tests)";
  }
  const std::string bytes = test::read_file(program);
  ASSERT_NE(bytes.find("--velnar-hosts-helper"), std::string::npos) << "not the program";
  // A variable the program never names is one it cannot obey.
  const std::size_t at = bytes.find("VELNAR_TEST_");
  EXPECT_EQ(at, std::string::npos) << bytes.substr(at, bytes.find('\0', at) - at);
}

}  // namespace
}  // namespace velnar
