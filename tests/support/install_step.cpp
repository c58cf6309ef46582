/*
 * Runs the source tree's install script against the folder this build made and a given prefix,
 * passing extra arguments and environment changes through run.
 */
#include "tests/support/install_step.hpp"

namespace velnar::test {

namespace fs = std::filesystem;

fs::path source_dir() {
  return VELNAR_SOURCE_DIR;
}

RunResult run_install_step(const fs::path& prefix, const std::vector<std::string>& args,
                           const EnvChanges& env) {
  // The test programs sit in <build>/bin.
  const fs::path build = helper_program("velnar").parent_path().parent_path();
  std::vector<std::string> argv = {(source_dir() / "scripts" / "install").string(), "--build-dir",
                                   build.string(), "--prefix", prefix.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, env);
}

}  // namespace velnar::test
