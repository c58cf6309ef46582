#pragma once
// The operating system the program is built for. Rules that the product states in Windows terms
// (executable names, path forms, template details) take the target as a parameter so the Windows
// rendering stays testable here; everything else uses kTarget.

#include <string>
#include <string_view>

namespace velnar::platform {

enum class Target { Windows, Linux };

#if defined(_WIN32)
inline constexpr Target kTarget = Target::Windows;
#else
inline constexpr Target kTarget = Target::Linux;
#endif

// "nginx" -> "nginx.exe" on Windows, "nginx" elsewhere.
inline std::string exe_name(std::string_view base, Target target = kTarget) {
  std::string name(base);
  if (target == Target::Windows) name += ".exe";
  return name;
}

}  // namespace velnar::platform
