#pragma once
// Which installed Node.js a project uses, following what the project itself asks for (its own
// setting, .nvmrc, package.json's engines.node), and the command that runs npm for it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "components/runtimes.hpp"
#include "components/tool_command.hpp"
#include "platform/target.hpp"

namespace velnar {

struct Project;

// The first run of ASCII digits in the text as a number: "v18.19.0" -> 18, ">=20.1" -> 20,
// "^18 || ^20" -> 18; "lts/iron" and runs beyond 32 bits give none.
std::optional<std::uint32_t> node_major_version(std::string_view text);

// The Node build for a project, null when no Node is installed. First rule that answers: the
// project's own version text (exact); the major in <root>/.nvmrc; the major of package.json's
// engines.node; else the newest build. A major found that no build has gives the newest build.
// Unreadable or malformed files count as absent.
const InstalledComponent* node_version_wanted(const std::vector<InstalledComponent>& installed,
                                              const std::optional<std::string>& node_version,
                                              const std::filesystem::path& root);

// The same for a project row: its Node setting and its root folder.
const InstalledComponent* node_version_wanted(const std::vector<InstalledComponent>& installed,
                                              const Project& project);

// The npm program beside a Node build: `npm` (executable) on Linux, `npm.cmd` on Windows.
std::filesystem::path node_npm_path(const InstalledComponent& node,
                                    platform::Target target = platform::kTarget);

// A command that runs npm in the project's root; the caller appends npm's own arguments. Linux
// runs npm directly (never through a shell: the arguments come from the user); Windows through
// cmd.exe /D /C. The environment is the tool environment without PHP and with the chosen Node.
ToolCommand npm_tool_command(const std::filesystem::path& npm, const std::filesystem::path& root,
                             std::vector<EnvPair> env, platform::Target target = platform::kTarget);

// Chooses the project's Node, then npm beside it, else npm on PATH; NotInstalled "Node.js" when
// there is none.
[[nodiscard]] Result<ToolCommand> npm_command(const Paths& paths,
                                              const std::optional<std::string>& node_version,
                                              const std::filesystem::path& root);
[[nodiscard]] Result<ToolCommand> npm_command(const Paths& paths, const Project& project);

}  // namespace velnar
