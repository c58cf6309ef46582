#pragma once
// The install step as a user runs it: the source tree's scripts/install, on the program this
// build made (--build-dir), into a prefix of the test's own.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/processes.hpp"

namespace velnar::test {

// The source tree this build was configured from.
std::filesystem::path source_dir();

// scripts/install --build-dir <this build> --prefix `prefix`, with `args` after them.
RunResult run_install_step(const std::filesystem::path& prefix,
                           const std::vector<std::string>& args = {}, const EnvChanges& env = {});

}  // namespace velnar::test
