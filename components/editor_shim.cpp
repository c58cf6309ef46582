/*
 * Finds the Pelmo command. It searches PATH first, by the target's own rules, then falls back to
 * one fixed place under the local app data folder.
 */
#include "components/editor_shim.hpp"

#include "app/paths.hpp"

namespace velnar {

namespace fs = std::filesystem;

std::optional<std::string> find_editor_shim_from(const EditorShimEnv& env,
                                                 const FileProbe& is_program,
                                                 const FileProbe& is_file,
                                                 platform::Target target) {
  const bool windows = target == platform::Target::Windows;
  auto on_path = windows ? find_in_path_windows(env.path, env.pathext, "pelmo", is_file)
                         : find_in_path_posix(env.path, "pelmo", is_program);
  if (on_path) return on_path;
  if (!env.local_app_data) return std::nullopt;

  std::string candidate = env.local_app_data->string();
  if (windows) {
    // A folder without a trailing separator gets a backslash, so "C:\Local" becomes
    // "C:\Local\Programs\Pelmo\bin\pelmo.cmd"; an empty folder gets none.
    if (!candidate.empty() && candidate.back() != '\\' && candidate.back() != '/') {
      candidate += '\\';
    }
    candidate += "Programs\\Pelmo\\bin\\pelmo.cmd";
  } else {
    candidate = (*env.local_app_data / "Programs" / "Pelmo" / "bin" / "pelmo").string();
  }
  if (is_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_editor_shim() {
  // PATHEXT is left unset here, and the target is the build's own default.
  const EditorShimEnv env{process_env("PATH"), std::nullopt, user_data_dir(process_env)};
  auto found = find_editor_shim_from(env, is_program_file, is_file_at);
  if (!found) return std::nullopt;
  return fs::path(*found);
}

}  // namespace velnar
