/*
 * Chooses which installed Node build a project runs and builds the command that starts npm for it.
 * node_version_wanted keeps only the Node entries of the installed list. It then tries, in order,
 * the project's exact version text, the first digit run in .nvmrc and package.json's engines.node
 * string, and otherwise falls back to the first Node entry. Project files pass through
 * read_project_file, which treats unreadable or non-UTF-8 text as absent. npm_command lists the
 * components under paths.bin, picks a Node, prefers the npm beside it and otherwise searches PATH.
 */
#include "components/node.hpp"

#include <unicode/ustring.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "app/path_text.hpp"
#include "app/program_search.hpp"
#include "app/projects.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "components/tool_env.hpp"
#include "platform/json.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

bool is_valid_utf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Preflight only: an overflow status is the normal answer, an invalid sequence is not.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  // Any other status counts as valid UTF-8, including the buffer overflow the preflight reports
  // for valid text.
  return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_ARGUMENT_ERROR;
}

// A project file as UTF-8 text; missing, unreadable or not UTF-8 gives none.
std::optional<std::string> read_project_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Gives none when the document is not an object or when engines or node has another type;
// {"engines":{"node":">=18.0.0"}} gives 18.
std::optional<std::uint32_t> engines_node_major(const fs::path& package_json) {
  const auto text = read_project_file(package_json);
  if (!text) return std::nullopt;
  const auto parsed = platform::parse_json(*text);
  if (!parsed) return std::nullopt;
  const nlohmann::json& doc = *parsed->value;
  if (!doc.is_object()) return std::nullopt;
  const auto engines = doc.find("engines");
  if (engines == doc.end() || !engines->is_object()) return std::nullopt;
  const auto node = engines->find("node");
  if (node == engines->end() || !node->is_string()) return std::nullopt;
  return node_major_version(node->get_ref<const std::string&>());
}

}  // namespace

std::optional<std::uint32_t> node_major_version(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t start = 0;
  // Skips to the first digit: in "v18.19.0" start stops at 1 and end at 3, so from_chars reads
  // "18".
  while (start < text.size() && !is_digit(text[start]))
    ++start;
  if (start == text.size()) return std::nullopt;
  std::size_t end = start;
  while (end < text.size() && is_digit(text[end]))
    ++end;
  std::uint32_t major = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, major);
  // A run too long for 32 bits sets ec to result_out_of_range, so it gives none rather than a
  // wrapped value.
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  return major;
}

const InstalledComponent* node_version_wanted(const std::vector<InstalledComponent>& installed,
                                              const std::optional<std::string>& node_version,
                                              const fs::path& root) {
  // These are pointers into installed, kept in its order; the returned pointer lives only as long
  // as that vector does.
  std::vector<const InstalledComponent*> nodes;
  for (const InstalledComponent& c : installed) {
    if (c.kind == RuntimeKind::Node) nodes.push_back(&c);
  }
  if (nodes.empty()) return nullptr;
  const InstalledComponent* newest = nodes.front();

  if (node_version) {
    for (const InstalledComponent* c : nodes) {
      // The setting must equal a build's version text in full, so "18" does not pick "18.19.0"
      // here and falls through to the file rules.
      if (c->version == *node_version) return c;
    }
  }

  std::optional<std::uint32_t> major;
  // .nvmrc wins over package.json only when it yields a major; "lts/iron" leaves major empty, so
  // engines.node is tried next.
  if (const auto nvmrc = read_project_file(root / ".nvmrc")) major = node_major_version(*nvmrc);
  if (!major) major = engines_node_major(root / "package.json");
  if (!major) return newest;

  const std::string wanted = std::to_string(*major);
  for (const InstalledComponent* c : nodes) {
    const std::string_view version = c->version;
    // Compares the text before the first dot: "18.19.0" gives "18" and matches wanted "18", while
    // "180.1" does not; a version without a dot is compared whole.
    if (version.substr(0, version.find('.')) == wanted) return c;
  }
  return newest;
}

const InstalledComponent* node_version_wanted(const std::vector<InstalledComponent>& installed,
                                              const Project& project) {
  return node_version_wanted(installed, project.node_version, project.root_path);
}

fs::path node_npm_path(const InstalledComponent& node, platform::Target target) {
  return node.dir / (target == platform::Target::Windows ? "npm.cmd" : "npm");
}

ToolCommand npm_tool_command(const fs::path& npm, const fs::path& root, std::vector<EnvPair> env,
                             platform::Target target) {
  ToolCommand command;
  // A .cmd script needs cmd.exe; /D skips cmd's AutoRun commands and /C exits once npm returns.
  if (target == platform::Target::Windows) {
    command.program = "cmd.exe";
    command.args = {"/D", "/C", path_text(npm)};
  } else {
    command.program = npm.native();
  }
  command.cwd = root;
  command.env = std::move(env);
  return command;
}

Result<ToolCommand> npm_command(const Paths& paths, const std::optional<std::string>& node_version,
                                const fs::path& root) {
  const auto installed = list_installed_components(paths.bin);
  const InstalledComponent* node = node_version_wanted(installed, node_version, root);

  std::optional<fs::path> npm;
  if (node != nullptr) {
    // Uses the default target, the one the program is built for.
    const fs::path beside = node_npm_path(*node);
    // It is run directly, so it must be a program, as a PATH lookup would demand.
    if (is_program_file(beside)) npm = beside;
  }
  // Reached when no Node is installed or when its npm is not a program.
  if (!npm) npm = find_in_path("npm");
  if (!npm) return fail(AppError::not_installed("Node.js"));
  // nullptr leaves PHP out of the environment; node may be null here when npm came from PATH.
  return npm_tool_command(*npm, root, tool_environment(paths, nullptr, node));
}

Result<ToolCommand> npm_command(const Paths& paths, const Project& project) {
  return npm_command(paths, project.node_version, project.root_path);
}

}  // namespace velnar
