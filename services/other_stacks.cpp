#include "services/other_stacks.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "app/path_text.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

const std::array<KnownStack, 3> kWindowsStacks = {{
    {"wamp", {"C:\\wamp64\\wampmanager.exe", "C:\\wamp\\wampmanager.exe"}, "wampmanager.exe"},
    {"xampp", {"C:\\xampp\\xampp-control.exe"}, "xampp-control.exe"},
    {"laragon", {"C:\\laragon\\laragon.exe"}, "laragon.exe"},
}};

// XAMPP for Linux installs into /opt/lampp and is driven by its manager program; the other two
// stacks are Windows-only and can be neither installed nor running here.
const std::array<KnownStack, 3> kLinuxStacks = {{
    {"wamp", {}, ""},
    {"xampp", {"/opt/lampp/manager-linux-x64.run"}, "manager-linux-x64.run"},
    {"laragon", {}, ""},
}};

}  // namespace

nlohmann::ordered_json serialize_other_server(const OtherServer& server) {
  nlohmann::ordered_json out;
  out["id"] = server.id;
  out["installed"] = server.installed;
  out["running"] = server.running;
  out["path"] = server.path ? nlohmann::ordered_json(path_text(*server.path)) : nullptr;
  return out;
}

std::span<const KnownStack> known_stacks(platform::Target target) {
  if (target == platform::Target::Windows) return kWindowsStacks;
  return kLinuxStacks;
}

std::optional<OtherServer> probe_other_stack(const KnownStack& stack,
                                             std::span<const std::string> running,
                                             const FileProbe& is_file) {
  OtherServer server;
  server.id = stack.id;
  for (const std::string_view candidate : stack.install_paths) {
    if (is_file(std::string(candidate))) {
      server.path = fs::path(candidate);
      break;
    }
  }
  server.installed = server.path.has_value();
  server.running = !stack.image.empty() &&
                   std::find(running.begin(), running.end(), stack.image) != running.end();
  if (!server.installed && !server.running) return std::nullopt;
  return server;
}

std::vector<OtherServer> probe_other_stacks(std::span<const KnownStack> stacks,
                                            std::span<const std::string> running,
                                            const FileProbe& is_file) {
  std::vector<OtherServer> found;
  for (const KnownStack& stack : stacks) {
    if (auto server = probe_other_stack(stack, running, is_file)) found.push_back(std::move(*server));
  }
  return found;
}

std::vector<OtherServer> detect_other_stacks() {
  const auto stacks = known_stacks();
  // Only the names asked about: the whole process table would cost several times as much, and
  // the overview asks every few seconds.
  std::vector<std::string_view> images;
  for (const KnownStack& stack : stacks) {
    if (!stack.image.empty()) images.push_back(stack.image);
  }
  return probe_other_stacks(stacks, platform::running_images(images), is_file_at);
}

}  // namespace velnar
