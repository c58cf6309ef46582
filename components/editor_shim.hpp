#pragma once
// Where the sibling editor Pelmo's command lives: on PATH, or in the per-user programs folder its
// own installer uses. The status overview reports it; the editor launcher starts it.

#include <filesystem>
#include <optional>
#include <string>

#include "app/program_search.hpp"
#include "platform/target.hpp"

namespace velnar {

// What the search reads of the environment.
struct EditorShimEnv {
  std::optional<std::string> path;     // PATH
  std::optional<std::string> pathext;  // PATHEXT (Windows only)
  // LOCALAPPDATA; on Linux the user's data folder stands in for it (user_data_dir).
  std::optional<std::filesystem::path> local_app_data;
};

// The first "pelmo" found on PATH by the target's rules (find_in_path_windows with every PATHEXT
// extension, or find_in_path_posix with `is_program`), else the file "Programs\Pelmo\bin\pelmo.cmd"
// in the local app data folder ("Programs/Pelmo/bin/pelmo" on Linux, a shell script like our own
// shims) when `is_file` says it is a file; none when neither is found or there is no such folder.
std::optional<std::string> find_editor_shim_from(const EditorShimEnv& env,
                                                 const FileProbe& is_program,
                                                 const FileProbe& is_file,
                                                 platform::Target target = platform::kTarget);

// The same on this process's environment and file system (symbolic links followed). Never fails.
std::optional<std::filesystem::path> find_editor_shim();

}  // namespace velnar
