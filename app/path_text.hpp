#pragma once
// Paths as text: for display, for configuration files, and for comparisons that ignore case and
// separator kind.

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

// Path text for comparisons only: slashes become backslashes, lower-cased (full Unicode), the
// extended-length prefix and trailing separators removed.
std::string normalize_path_text(const std::filesystem::path& path);

// Whether `candidate` is `folder` or lies inside it, ignoring case and separator kind. An empty
// folder contains nothing: otherwise every path would count as the system's own.
bool path_is_within(const std::filesystem::path& folder, const std::filesystem::path& candidate);

// A Windows path as text: the base folder (its trailing separators dropped) and the rest joined by
// one backslash, whatever system builds it.
std::string windows_join(std::string base, std::string_view rest);

}  // namespace velnar
