#pragma once
// Other local web stacks (WampServer, XAMPP, Laragon) on the machine: they compete for the web and
// database ports, so the overview and the doctor name them. A stack counts when its control
// program is found at a known install place or runs under its known name.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_search.hpp"
#include "platform/process_table.hpp"
#include "platform/target.hpp"

namespace velnar {

struct OtherServer {
  std::string id;
  bool installed = false;
  bool running = false;
  std::optional<std::filesystem::path> path;  // the control program found on disk

  friend bool operator==(const OtherServer&, const OtherServer&) = default;
};

// {id, installed, running, path}; path null when none was found.
nlohmann::ordered_json serialize_other_server(const OtherServer& server);

struct KnownStack {
  std::string_view id;
  std::vector<std::string_view> install_paths;  // tried in order
  std::string_view image;                       // process name; empty: never seen running
};

// wamp, xampp, laragon, in this order. On Windows their control programs at their default places
// (C:\wamp64\wampmanager.exe, ...). On Linux only XAMPP exists, installed in /opt/lampp with its
// manager program; WampServer and Laragon keep their entries without places or names.
std::span<const KnownStack> known_stacks(platform::Target target = platform::kTarget);

// The stack as found: the first install path that `is_file` accepts, and whether one of the
// `running` process names is exactly the image name (case-sensitive). None when neither.
std::optional<OtherServer> probe_other_stack(const KnownStack& stack,
                                             std::span<const std::string> running,
                                             const FileProbe& is_file);

// probe_other_stack for every known stack in order, the ones found.
std::vector<OtherServer> probe_other_stacks(std::span<const KnownStack> stacks,
                                            std::span<const std::string> running,
                                            const FileProbe& is_file);

// Looks for the stacks' processes on the machine, then probes the stacks of this system on its
// file system (a file, symbolic links followed). Never fails.
std::vector<OtherServer> detect_other_stacks();

}  // namespace velnar
