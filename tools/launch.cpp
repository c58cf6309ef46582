/*
 * Starts a terminal or an editor on a folder as a detached child that nothing waits for. The
 * terminal is x-terminal-emulator on PATH or the program in $TERMINAL. The tool shims are written
 * first, the title is reduced to letters, digits and a few marks before it enters the arguments,
 * and the environment comes from tool_environment for the chosen PHP and Node. The editor is the
 * editor shim or code on PATH, given the folder as its one argument; without either, the desktop
 * opener shows the folder.
 */
#include "tools/launch.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>

#include "app/opener_error.hpp"
#include "app/path_text.hpp"
#include "app/program_search.hpp"
#include "components/editor_shim.hpp"
#include "components/tool_env.hpp"
#include "platform/process.hpp"
#include "tools/runner.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTerminalFailed = "terminal açılamadı: {}";
// What find_terminal looked for, named so the user knows what to install or set.
constexpr std::string_view kNoTerminalUnset =
    "bir terminal programı (PATH'te x-terminal-emulator yok, $TERMINAL tanımlı değil)";
constexpr std::string_view kNoTerminalNamed =
    "bir terminal programı (PATH'te x-terminal-emulator yok, $TERMINAL'deki \"{}\" bir program "
    "değil)";
constexpr std::string_view kEditorFailed = "editör açılamadı: {}";
constexpr std::string_view kGlobalTitle = "Velnar";
constexpr std::string_view kWindowsTitle = "title Velnar - {}";
constexpr std::string_view kLinuxTitle = "Velnar - {}";

// Alphabetic and numeric characters of any script pass, as do the four marks; so "Café 2;ls" keeps
// "Café 2ls".
bool kept_in_title(UChar32 c) {
  if (c == ' ' || c == '-' || c == '.' || c == '_') return true;
  if (u_isUAlphabetic(c)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Starts a program that lives on by itself: no output kept, nothing waits for it.
platform::SysResult<void> start_detached(const ToolCommand& command) {
  auto child = platform::spawn(spawn_request(command));
  if (!child) return std::unexpected(child.error());
  // Releasing the handle lets the call return at once while the child keeps running.
  child->release();
  return {};
}

}  // namespace

std::string filter_terminal_title(std::string_view title) {
  std::string kept;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(title.data());
  const auto length = static_cast<std::int32_t>(title.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t begin = at;
    UChar32 c = 0;
    // U8_NEXT gives a negative c for an ill-formed sequence, whose bytes are then dropped; a kept
    // character is copied as its original bytes from begin to at.
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && kept_in_title(c)) {
      kept.append(
          title.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin)));
    }
  }
  return kept;
}

std::vector<std::string> terminal_arguments(std::string_view filtered_title,
                                            platform::Target target) {
  if (target == platform::Target::Windows) {
    // cmd runs the title command and stays open; the filtered title holds no & or | that cmd could
    // read as another command.
    return {"/K", fmt::format(fmt::runtime(kWindowsTitle), filtered_title)};
  }
  return {"-T", fmt::format(fmt::runtime(kLinuxTitle), filtered_title)};
}

std::optional<fs::path> find_terminal() {
  if (auto found = find_in_path("x-terminal-emulator")) return found;
  const auto chosen = process_env("TERMINAL");
  if (!chosen || chosen->empty()) return std::nullopt;
  // A value with a slash is used as a path and never looked up on PATH: "/usr/bin/foot" is checked
  // as a file, while "foot" is searched.
  if (chosen->find('/') != std::string::npos) {
    if (is_program_file(*chosen)) return fs::path(*chosen);
    return std::nullopt;
  }
  return find_in_path(*chosen);
}

Status open_terminal(const Paths& paths, const fs::path& folder, std::string_view title,
                     const InstalledComponent* php, const InstalledComponent* node) {
  // The shims are written even when no terminal is found afterwards; their error comes first.
  TRY(write_tool_shims(paths.bin));
  const auto terminal = find_terminal();
  const auto failed = [](const std::error_code& error) {
    return fail(AppError::internal(fmt::format(fmt::runtime(kTerminalFailed), error.message())));
  };
  if (!terminal) {
    // Read again only to choose the message: unset or empty, or naming the program that was not
    // found.
    const auto chosen = process_env("TERMINAL");
    if (!chosen || chosen->empty()) return fail(AppError::not_found(std::string(kNoTerminalUnset)));
    return fail(AppError::not_found(fmt::format(fmt::runtime(kNoTerminalNamed), *chosen)));
  }
  const ToolCommand command{terminal->string(), terminal_arguments(filter_terminal_title(title)),
                            folder, tool_environment(paths, php, node)};
  if (auto started = start_detached(command); !started) return failed(started.error());
  return ok();
}

Status open_global_terminal_blocking(AppState& state) {
  const auto installed = list_installed_components(state.paths.bin);
  const InstalledComponent* php = active_php(state, installed);
  const InstalledComponent* node = first_installed(installed, RuntimeKind::Node);
  const fs::path www = state.paths.home / "www";
  std::error_code ec;
  // An existing folder is no error.
  fs::create_directories(www, ec);
  if (ec) return fail(AppError::io(ec, www));
  return open_terminal(state.paths, www, kGlobalTitle, php, node);
}

Status open_in_editor(const platform::AppHandle& app, const fs::path& folder) {
  auto editor = find_editor_shim();
  if (!editor) editor = find_in_path("code");
  if (editor) {
    // Started directly: a folder named like `a&b;$c` is one argument, never shell text.
    const ToolCommand command{editor->string(), {folder.string()}, {}, {}};
    if (auto started = start_detached(command); !started) {
      return fail(
          AppError::internal(fmt::format(fmt::runtime(kEditorFailed), started.error().message())));
    }
    return ok();
  }
  // With no editor found, the folder goes to the desktop's opener instead.
  return opened_or_error(app.open_path(folder), OpenedThing::Folder, path_text(folder));
}

}  // namespace velnar
