#pragma once
// The application's version, as the build names it (the project version in CMake).

#include <string_view>

namespace velnar {

// "0.2.0" in this build.
std::string_view app_version();

}  // namespace velnar
