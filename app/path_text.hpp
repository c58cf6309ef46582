#pragma once
// Paths as text: for display and for configuration files; and whether a path lies inside a folder,
// by the target's rules.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/target.hpp"

namespace velnar {

// A path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Path text for configuration files. For Windows, backslashes become slashes and a leading "//?/"
// is dropped. Elsewhere a backslash is an ordinary character of a file name, so the text is the
// path as it is: /srv/w\x and /srv/w/x are two different folders.
std::string to_forward_slashes(const std::filesystem::path& path,
                               platform::Target target = platform::kTarget);

// The Windows form of a path for comparisons: slashes become backslashes, lower-cased (full
// Unicode), the extended-length prefix and trailing separators removed.
std::string normalize_path_text(const std::filesystem::path& path);

// Whether `candidate` is `folder` or lies inside it. An empty folder contains nothing: otherwise
// every path would count as the system's own.
//
// Windows: the normal forms above compared, so case and separator kind do not matter.
// Linux: paths compared exactly, component by component, after lexical normalisation ("." and
// "..", repeated and trailing "/"); letter case counts and "\" is an ordinary character. The
// folder is resolved to its real path where it exists (a home reached through a link); the
// candidate is taken as given, since callers pass the kernel's own, already resolved program path,
// and resolving it again would let whoever owns a folder on that path point it into ours.
bool path_is_within(const std::filesystem::path& folder, const std::filesystem::path& candidate,
                    platform::Target target = platform::kTarget);

// path_is_within for one folder and many candidates: the folder is resolved once, when this is
// made. The looks at ports and processes test every process against the home every few seconds,
// and resolving the home is a system call for each of its parts.
class PathWithin {
 public:
  explicit PathWithin(const std::filesystem::path& folder,
                      platform::Target target = platform::kTarget);
  bool operator()(const std::filesystem::path& candidate) const;

 private:
  platform::Target m_target;
  std::filesystem::path m_base;  // Linux: the real path, lexically normal; empty contains nothing
  std::string m_windows_base;    // Windows: the normal form
};

// A Windows path as text: the base folder (its trailing separators dropped) and the rest joined by
// one backslash, whatever system builds it.
std::string windows_join(std::string base, std::string_view rest);

}  // namespace velnar
