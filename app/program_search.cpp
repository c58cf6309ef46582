/*
 * Searches a PATH value for a program file, splitting it at ':' by the POSIX rules or at ';' with
 * PATHEXT extensions by the Windows rules. Both searches take as a parameter the probe that
 * decides a hit, and answer the first candidate it accepts, in PATH order. find_in_path feeds the
 * POSIX search the process's PATH and is_program_file.
 */
#include "app/program_search.hpp"

#include <cstdlib>
#include <vector>

#include "app/text.hpp"
#include "platform/fd.hpp"

namespace velnar {

std::optional<std::string> find_in_path_windows(const std::optional<std::string>& path_var,
                                                const std::optional<std::string>& pathext_var,
                                                std::string_view name, const FileProbe& is_file) {
  if (!path_var) return std::nullopt;
  std::vector<std::string> extensions;
  // An unset PATHEXT falls back to the default list; a set but empty one yields no extensions, so
  // nothing is found.
  const std::string pathext = pathext_var.value_or(".COM;.EXE;.BAT;.CMD");
  for (std::string_view ext : split_text(pathext, ';')) {
    if (!ext.empty()) extensions.push_back(lower_unicode(ext));
  }
  for (std::string_view entry : split_text(*path_var, ';')) {
    std::string folder(entry);
    std::erase(folder, '"');
    for (const std::string& ext : extensions) {
      std::string candidate = folder;
      // A bare drive such as "C:" gets no separator: "C:" with name "php" and ".exe" becomes
      // "C:php.exe".
      const bool needs_sep = !candidate.empty() && candidate.back() != '\\' &&
                             candidate.back() != '/' &&
                             !(candidate.size() == 2 && candidate[1] == ':');
      if (needs_sep) candidate += '\\';
      candidate += name;
      candidate += ext;
      // Extensions are tried in PATHEXT order within each folder before the next folder is looked
      // at.
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_in_path_posix(const std::optional<std::string>& path_var,
                                              std::string_view name, const FileProbe& is_program) {
  if (!path_var) return std::nullopt;
  for (std::string_view entry : split_text(*path_var, ':')) {
    if (entry.empty()) continue;
    std::string candidate(entry);
    // The separator is added only when missing, so "/usr/bin/" and "/usr/bin" give the same
    // candidate.
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_file_at(const std::string& candidate) {
  std::error_code ec;
  return std::filesystem::is_regular_file(candidate, ec);
}

bool is_program_file(const std::string& candidate) {
  return is_file_at(candidate) && platform::may_execute(candidate);
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const char* path_var = std::getenv("PATH");
  if (path_var == nullptr) return std::nullopt;
  auto found = find_in_path_posix(std::string(path_var), name, is_program_file);
  if (!found) return std::nullopt;
  return std::filesystem::path(*found);
}

}  // namespace velnar
