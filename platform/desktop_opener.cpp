/*
 * Opens a path or URL by running xdg-open, located by searching a colon-separated folder list.
 * Success is judged by how the child ends within a grace period. The one-argument form reads PATH
 * from the environment and passes it to the form that searches, spawns and waits. A missing
 * program, a failed start and a failing exit all become no_handler_error, while a failed wait
 * becomes shell_error.
 */
#include "platform/desktop_opener.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/process.hpp"

namespace velnar::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "xdg-open";

// The first executable regular file named xdg-open in the folders of `path_var`; empty entries
// are passed over (they would mean the current folder).
std::optional<fs::path> find_program(const std::optional<std::string>& path_var) {
  if (!path_var) return std::nullopt;
  const std::string_view text = *path_var;
  std::size_t start = 0;
  // Using `<=` lets a trailing ':' yield a last, empty entry. With "/usr/bin:", "/usr/bin" is
  // tried and then an empty entry at start 9 is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view folder = text.substr(start, end - start);
    if (!folder.empty()) {
      const fs::path candidate = fs::path(folder) / kProgram;
      std::error_code ec;
      // The error_code overload keeps a missing or unreadable folder from throwing, and access
      // checks that the file is executable.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

ShellStatus open_with_xdg_open(const std::string& target,
                               const std::optional<std::string>& path_var,
                               std::chrono::milliseconds grace) {
  const auto program = find_program(path_var);
  if (!program) return no_handler_error(fmt::format("{} is not installed", kProgram));
  SpawnRequest request;
  request.program = *program;
  request.args = {target};
  auto child = spawn(request);
  if (!child) {
    return no_handler_error(
        fmt::format("{} could not start: {}", kProgram, child.error().message()));
  }
  // A wait error releases the child and reports shell_error.
  auto ended = child->wait_for(grace);
  if (!ended) {
    child->release();
    return shell_error(fmt::format("{}: {}", kProgram, ended.error().message()));
  }
  // No exit status within `grace` means the child is still running. It is released instead of
  // awaited and counts as success.
  if (!ended->has_value()) {
    child->release();
    return {};
  }
  const ExitStatus status = **ended;
  if (status.success()) return {};
  // A child that ends without success gives no_handler_error with its shell_code.
  return no_handler_error(fmt::format("{} ended with exit code {}", kProgram, status.shell_code()));
}

ShellStatus open_with_xdg_open(const std::string& target, std::chrono::milliseconds grace) {
  // Without PATH, find_program finds nothing and the answer is "xdg-open is not installed".
  const char* path = std::getenv("PATH");
  return open_with_xdg_open(
      target, path != nullptr ? std::optional<std::string>(path) : std::nullopt, grace);
}

}  // namespace velnar::platform
