// The rules of the application context that the shell, the start-up and the updater rely on: the
// page's security policy, what the page may ask of the shell, the updater's settings and key, the
// window icon. The main window itself is checked on the real shell (tests/desktop).

#include "ui/native/app_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

const AppContext& context() {
  static const AppContext ctx = build_app_context();
  return ctx;
}

TEST(AppContext, SecurityPolicyAndThePolicySentWithThePage) {
  constexpr std::string_view kPrefix =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "data:; font-src 'self'; connect-src ipc: ";
  EXPECT_EQ(content_security_policy(platform::Target::Windows),
            fmt::format("{}http://ipc.localhost", kPrefix));
  EXPECT_EQ(content_security_policy(platform::Target::Linux),
            fmt::format("{}ipc://localhost", kPrefix));

  const AppContext& ctx = context();
  EXPECT_EQ(ctx.security_policy, content_security_policy());
  ASSERT_EQ(ctx.digests.global_script, embedded_script_digest());
  EXPECT_TRUE(ctx.digests.global_script.starts_with("'sha256-"));
  EXPECT_EQ(page_security_policy(ctx),
            fmt::format("default-src 'self'; script-src 'self' {}; style-src 'self' "
                        "'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src ipc: "
                        "ipc://localhost",
                        ctx.digests.global_script));
  AppContext no_digest = ctx;
  no_digest.digests.global_script.clear();
  EXPECT_EQ(page_security_policy(no_digest), ctx.security_policy);
}

TEST(AppContext, PageMayInvokeOnlyTheWindowAndEventOperationsItUses) {
  const Capability& cap = context().capability;
  struct Case {
    std::string_view window;
    bool own_origin;
    ShellOperation op;
    bool allowed;
  };
  const Case cases[] = {
      {"main", true, {"window", "minimize"}, true},
      {"main", true, {"window", "toggle_maximize"}, true},
      {"main", true, {"window", "close"}, true},
      {"main", true, {"window", "start_dragging"}, true},
      {"main", true, {"window", "is_maximized"}, true},
      {"main", true, {"event", "listen"}, true},
      {"main", true, {"event", "unlisten"}, true},
      // Anything else of the window, and every other facility, is refused.
      {"main", true, {"window", "set_title"}, false},
      {"main", true, {"window", "set_size"}, false},
      {"main", true, {"event", "emit"}, false},
      {"main", true, {"webview", "internal_toggle_devtools"}, false},
      {"main", true, {"tray", "new"}, false},
      // The plugins are reached only through the application's own commands.
      {"main", true, {"dialog", "open"}, false},
      {"main", true, {"opener", "open_url"}, false},
      {"main", true, {"autostart", "enable"}, false},
      {"main", true, {"updater", "check"}, false},
      // Only the main window, and only pages of the application's own origin.
      {"other", true, {"window", "minimize"}, false},
      {"main", false, {"window", "minimize"}, false},
      {"main", false, {"event", "listen"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capability_allows(cap, c.window, c.own_origin, c.op), c.allowed)
        << c.window << (c.own_origin ? " own " : " remote ") << c.op.facility << "."
        << c.op.operation;
  }
  EXPECT_EQ(cap.operations.size(), 7u);
}

TEST(AppContext, UpdaterConfigurationHasExactlyItsFourKeys) {
  const AppContext& ctx = context();
  const auto json = test::parse_ordered_json(updater_config_json(ctx.updater));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items())
    keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
  ASSERT_EQ(json["endpoints"].size(), 1u);
  const std::string endpoint = json["endpoints"][0];
  EXPECT_EQ(endpoint.size(), 45u);
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/stable/latest.json")) << endpoint;
  EXPECT_EQ(json["pubkey"], ctx.updater.pubkey);
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
  EXPECT_EQ(json["requireSignedVersion"], true);
  EXPECT_EQ(json["windows"], (nlohmann::ordered_json{{"installMode", "passive"}}));
}

// A text signed with the release key's secret half (kept outside the repository). minisign must
// accept the signature with the public-key file that the context carries in base64: so the key in
// the program is the one releases are signed with.
TEST(AppContext, UpdaterPublicKeyVerifiesASignatureOfTheReleaseKey) {
  const test::TempDir dir;
  test::write_file(dir / "key.b64", context().updater.pubkey + "\n");
  test::write_file(dir / "message.txt", "Velnar update key check\n");
  test::write_file(
      dir / "message.txt.minisig",
      "untrusted comment: signature from minisign secret key\n"
      "RUTWUyJ7hbj5qiyanJpOJEhu9OOgCu9qiJiaGX3XKN7JXMV+tV7YuT9w8TIHTSYcNDb+AU5UP/vke/"
      "WpfZqTzfKdBXTT6zZjNAc=\n"
      "trusted comment: Velnar update key check\n"
      "9jDqaJopYElIuRifSE+oXlThcTh1X2qsw8f+amCm3I+axO/lOL6J00DeWvcUPx0sSAcAOwUshfdK34oCL5"
      "qSDA==\n");
  const std::string d = dir.path().string();
  const std::string verify = fmt::format(
      "base64 -d '{0}/key.b64' > '{0}/key.pub' && minisign -V -q -p '{0}/key.pub' -m "
      "'{0}/message.txt'",
      d);
  EXPECT_EQ(std::system(verify.c_str()), 0) << verify;
  // And the check is real: a changed message fails.
  test::write_file(dir / "message.txt", "Velnar update key check!\n");
  EXPECT_NE(std::system(verify.c_str()), 0);
}

TEST(AppContext, WindowIconIsTheMarkAndFailsSilently) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->height, 64u);
  ASSERT_EQ(icon->rgba.size(), 64u * 64u * 4u);
  const auto pixel = [&](unsigned x, unsigned y) {
    const std::size_t at = (std::size_t{y} * icon->width + x) * 4;
    return std::array<std::uint8_t, 4>{icon->rgba[at], icon->rgba[at + 1], icon->rgba[at + 2],
                                       icon->rgba[at + 3]};
  };
  // Transparent outside the drawing, the navy title strip and the accent card where they are.
  EXPECT_EQ(pixel(63, 0)[3], 0);
  EXPECT_EQ(pixel(40, 28), (std::array<std::uint8_t, 4>{0x0b, 0x1b, 0x3f, 0xff}));
  EXPECT_EQ(pixel(8, 8), (std::array<std::uint8_t, 4>{0x00, 0xb2, 0xff, 0xff}));

  const EmbeddedImage stored = embedded_program_icon();
  const std::vector<unsigned char> truncated(stored.stored.begin(), stored.stored.end() - 1);
  EXPECT_FALSE(decode_program_icon({stored.width, stored.height, truncated}));
  EXPECT_FALSE(decode_program_icon({stored.width + 1, stored.height, stored.stored}));
  EXPECT_FALSE(decode_program_icon({0, 0, stored.stored}));
}

}  // namespace
}  // namespace velnar
