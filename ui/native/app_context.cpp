#include "ui/native/app_context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/json.hpp"

namespace velnar {

namespace {

// Identity. The version comes from the build (the project's version in CMake).
constexpr std::string_view kProductName = "Velnar";
constexpr std::string_view kVersion = VELNAR_VERSION;
constexpr std::string_view kAuthors = "Velnar";
constexpr std::string_view kDescription = "Velnar — Windows için yerel PHP geliştirme stüdyosu";
constexpr std::string_view kProgramName = "velnar";

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kMainPage = "index.html";

// Everything comes from the embedded files only; inline styles are admitted because the interface
// sets style attributes at run time (design previews, progress widths); commands and events travel
// over the shell's IPC channel.
constexpr std::string_view kPolicyPrefix =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; font-src 'self'; connect-src ipc:";
constexpr std::string_view kIpcOriginWindows = "http://ipc.localhost";
constexpr std::string_view kIpcOriginLinux = "ipc://localhost";

// The update feed and the key update packages must be signed with (minisign; the secret half is
// kept by whoever publishes releases, never in this repository).
constexpr std::string_view kUpdateEndpoint = "https://updates.velnar.dev/stable/latest.json";
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUFGOUI4ODU3QjIyNTNENgpSV1RXVXlKN2hiajVxb1"
    "JESGpQS3kzdG5OVnFIeTNkL3JvTWl2Qzh6VTZua2hzbkVVRkxQaXRlUwo=";

// The shell operations the page itself uses: the custom title bar minimises, toggles maximise,
// requests closing, asks whether the window is maximised and starts a drag; the page subscribes to
// the core's events and to the window's resize notification through the event facility. Nothing
// else: the interface reaches start at login, dialogs, the opener and updates only through the
// application's own commands, so no plugin operation is open to the page.
constexpr ShellOperation kPageOperations[] = {
    {"event", "listen"},           {"event", "unlisten"},  {"window", "close"},
    {"window", "is_maximized"},    {"window", "minimize"}, {"window", "start_dragging"},
    {"window", "toggle_maximize"},
};

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainWindow;
  w.title = kProductName;
  w.url = kMainPage;
  w.create_at_start = true;
  w.size = {1280, 820};
  w.min_size = LogicalSize{1024, 640};
  w.max_size = std::nullopt;
  w.center = true;
  // The start-up shows it unless the program was launched with --hidden.
  w.visible = false;
  // The interface draws its own title bar.
  w.decorations = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focus = w.focusable = true;
  w.drag_drop_enabled = true;
  w.shadow = true;
  w.transparent = false;
  w.maximized = w.fullscreen = false;
  w.always_on_top = w.always_on_bottom = false;
  w.visible_on_all_workspaces = w.skip_taskbar = w.content_protected = false;
  w.theme = std::nullopt;
  return w;
}

}  // namespace

bool capability_allows(const Capability& capability, std::string_view window, bool own_origin,
                       const ShellOperation& operation) {
  if (!own_origin && !capability.remote_origins) return false;
  if (std::find(capability.windows.begin(), capability.windows.end(), window) ==
      capability.windows.end()) {
    return false;
  }
  return std::find(capability.operations.begin(), capability.operations.end(), operation) !=
         capability.operations.end();
}

std::string updater_config_json(const UpdaterConfig& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["endpoints"] = config.endpoints;
  out["pubkey"] = config.pubkey;
  out["requireSignedVersion"] = config.require_signed_version;
  out["windows"] = {{"installMode", config.windows_install_mode}};
  return platform::dump_json(out);
}

std::string content_security_policy(platform::Target target) {
  const std::string_view ipc =
      target == platform::Target::Windows ? kIpcOriginWindows : kIpcOriginLinux;
  return fmt::format("{} {}", kPolicyPrefix, ipc);
}

std::string page_security_policy(const AppContext& context) {
  // No page has digests of its own; the global script digest joins the script sources.
  constexpr std::string_view kScriptSources = "script-src 'self'";
  std::string policy = context.security_policy;
  const std::size_t at = policy.find(kScriptSources);
  if (context.digests.global_script.empty() || at == std::string::npos) return policy;
  policy.insert(at + kScriptSources.size(), " " + context.digests.global_script);
  return policy;
}

std::optional<RgbaImage> decode_program_icon(const EmbeddedImage& image) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4;
  if (bytes > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  auto decoded = brotli_decode(image.stored, static_cast<std::size_t>(bytes));
  if (!decoded) return std::nullopt;
  return RgbaImage{image.width, image.height,
                   std::vector<std::uint8_t>(decoded->begin(), decoded->end())};
}

EmbeddedAssets built_assets() {
  return {embedded_files(), embedded_script_digest()};
}

AppContext build_app_context(const EmbeddedAssets& assets) {
  auto semver = parse_version(kVersion);
  if (!semver || semver->size() != 3) {
    fatal(fmt::format("the application version \"{}\" is not a semantic version", kVersion));
  }

  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = kVersion;
  ctx.identifier = kAppIdentifier;
  ctx.package =
      PackageInfo{std::string(kProductName), std::string(kVersion),     *semver,
                  std::string(kAuthors),     std::string(kDescription), std::string(kProgramName)};
  ctx.windows.push_back(main_window());
  ctx.security_policy = content_security_policy();
  ctx.capability = Capability{"main-capability",
                              {std::string(kMainWindow)},
                              /*remote_origins=*/false,
                              {std::begin(kPageOperations), std::end(kPageOperations)}};
  ctx.updater = UpdaterConfig{{std::string(kUpdateEndpoint)},
                              std::string(kUpdatePubkey),
                              /*require_signed_version=*/true,
                              "passive"};
  ctx.files = assets.files;
  ctx.digests.global_script = assets.script_digest;
  ctx.default_window_icon = decode_program_icon(embedded_program_icon());
  return ctx;
}

}  // namespace velnar
