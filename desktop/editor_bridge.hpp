#pragma once
// The editor bridge: editor-bridge.json in the data folder tells the sibling editor where the
// installation, its servers and its projects are (paths, addresses, server states, the default
// PHP, and for every project its folders, address, runtimes, tool environment and logs). Written
// by the tray refresh, only when its text changes; nothing in the system reads it back.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/paths.hpp"
#include "app/projects.hpp"
#include "components/runtimes.hpp"
#include "services/status.hpp"

namespace velnar {

struct AppState;

inline constexpr std::string_view kEditorBridgeFile = "editor-bridge.json";

// Everything the document is made of, read once by the pass.
struct BridgeInputs {
  const Paths& paths;
  std::string_view version;
  std::optional<std::filesystem::path> exe;
  std::int64_t pid = 0;
  std::string_view language;  // ui.language as stored, "tr" when absent
  std::span<const ServiceStatus> services;
  const std::vector<InstalledComponent>& installed;
  const InstalledComponent* active_php = nullptr;
  std::span<const Project> projects;
  std::uint16_t web_port = 80;
  std::uint16_t https_port = 443;
  bool phpmyadmin_present = false;
};

// The document, every key present in its fixed order (absent values null).
nlohmann::ordered_json editor_bridge_document(const BridgeInputs& inputs);
// Its text: two blanks per level, no line break at the end. None when a text in it (a path) is
// not valid UTF-8.
std::optional<std::string> editor_bridge_text(const nlohmann::ordered_json& document);

// Builds the document from the pass's statuses, runtimes, ports and projects and writes it when
// its text differs from the last one written by this process. A failed write is tried again by the
// next pass; nothing is reported.
void publish_editor_bridge(AppState& state, const ServiceSnapshot& snapshot, std::uint16_t web_port,
                           std::uint16_t https_port, std::span<const Project> projects,
                           std::string_view language);

}  // namespace velnar
