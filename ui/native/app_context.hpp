#pragma once
// The application context: the fixed description of the desktop application that the start-up
// hands to the desktop shell before anything else runs. Who the application is, the one window it
// opens and what that window shows, the page's content security policy, the shell operations the
// page may invoke, the self-updater's configuration, the interface's embedded files and the window
// icon. Plain records: the shell implementation maps them onto its toolkit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/version.hpp"
#include "platform/target.hpp"
#include "ui/native/embedded_files.hpp"

namespace velnar {

// The application's reverse-domain identifier: per-user names (the single-instance folder, the web
// view's data) are made from it. Known before the context is built.
inline constexpr std::string_view kAppIdentifier = "dev.velnar.app";

struct PackageInfo {
  std::string name;
  std::string version;
  Version semver;  // `version`, parsed
  std::string authors;
  std::string description;
  std::string program_name;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

enum class WindowTheme { Light, Dark };

// One window the shell creates. Each flag is spelled out so the shell reads every choice from
// here instead of from its own defaults.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // the embedded page the window shows, relative to the application's origin
  bool create_at_start = true;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool center = true;  // no position of its own: centred on the screen when first shown
  bool visible = false;
  bool decorations = false;  // the system frame and title bar
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool drag_drop_enabled = true;  // files dropped on the window are handled by the shell
  bool shadow = true;
  bool transparent = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  std::optional<WindowTheme> theme;  // none: the window follows the system's setting
};

// A shell operation the page can ask for: a facility ("window", "event", …, or a plugin such as
// "dialog") and one of its operations ("minimize", "listen", …).
struct ShellOperation {
  std::string_view facility;
  std::string_view operation;
  friend bool operator==(const ShellOperation&, const ShellOperation&) = default;
};

// What pages may invoke of the shell itself. The application's own commands are not governed by
// it: the page may invoke all of them.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // window labels it applies to
  bool remote_origins = false;       // false: pages of the application's own origin only
  std::vector<ShellOperation> operations;
};

// Whether a page in window `window`, loaded from the application's own origin or not, may invoke
// `operation`. Everything not listed is refused.
bool capability_allows(const Capability& capability, std::string_view window, bool own_origin,
                       const ShellOperation& operation);

// The self-updater's configuration: where the update feed is, the minisign public key update
// packages are verified against, and how the installer runs.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // standard base64 of a minisign public-key file (comment line, key line)
  bool require_signed_version = true;
  std::string windows_install_mode;
};

// The updater's entry of the plugin configuration as JSON text: exactly the keys `endpoints`,
// `pubkey`, `requireSignedVersion` and `windows` (`{"installMode": …}`), in that order.
std::string updater_config_json(const UpdaterConfig& config);

// Digests the shell adds to the policy's script sources. Every page gets the global one.
struct PolicyDigests {
  std::string global_script;  // "'sha256-…'"
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top down
};

struct AppContext {
  std::string product_name;  // also the main window's title and the page's title
  std::string version;
  std::string identifier;  // reverse-domain; per-application names (single-instance lock) use it
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string security_policy;  // one content security policy for every page
  Capability capability;
  UpdaterConfig updater;  // the plugin configuration's one entry, `updater`
  std::span<const EmbeddedFile> files;
  PolicyDigests digests;
  std::optional<RgbaImage> default_window_icon;  // none when the icon could not be loaded
};

// The input the start-up hands over: the embedded files and the policy digests of the build.
struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  std::string_view script_digest;
};

// The files and digest compiled into this program.
EmbeddedAssets built_assets();

// The page's content security policy. Its last source, the shell's IPC origin, depends on the
// platform: the Windows web view carries commands over HTTP on a loopback pseudo-host; the Linux
// shell carries them through script messages and names its IPC scheme instead.
std::string content_security_policy(platform::Target target = platform::kTarget);

// The policy the shell sends with the page: the context's policy with the global script digest
// added to the script sources (no page has digests of its own).
std::string page_security_policy(const AppContext& context);

// The default window icon, decoded from the program's stored icon; none on any failure.
std::optional<RgbaImage> decode_program_icon(const EmbeddedImage& image);

// Builds the whole context. Pure data: reads nothing from disk or the network; the only thing it
// loads is the program's own icon. Built once per process.
AppContext build_app_context(const EmbeddedAssets& assets = built_assets());

}  // namespace velnar
