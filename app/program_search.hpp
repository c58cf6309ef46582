#pragma once
// Finding a program on PATH, by the Linux rules and by the Windows ones.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velnar {

// Finds a program on PATH. On Linux: PATH entries split at ':', empty entries skipped (an empty
// entry would mean the current folder), the bare name that is a regular file with an execute bit.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// The same search with its inputs given, for both rule sets.
using FileProbe = std::function<bool(const std::string& candidate)>;
// Windows rules: PATH split at ';' with quotes removed, every PATHEXT extension (lower-cased,
// default ".COM;.EXE;.BAT;.CMD") tried per folder; the bare name is never tried.
std::optional<std::string> find_in_path_windows(const std::optional<std::string>& path_var,
                                                const std::optional<std::string>& pathext_var,
                                                std::string_view name, const FileProbe& is_file);
// A regular file, symbolic links followed.
bool is_file_at(const std::string& candidate);
// A regular file (symbolic links followed) that we may execute: what a POSIX PATH search accepts.
bool is_program_file(const std::string& candidate);
std::optional<std::string> find_in_path_posix(const std::optional<std::string>& path_var,
                                              std::string_view name, const FileProbe& is_program);

}  // namespace velnar
