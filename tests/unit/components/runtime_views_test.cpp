// The runtime list and the PHP settings view on a real home and settings store.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "components/php_settings.hpp"
#include "components/php_settings_view.hpp"
#include "components/runtime_list.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

using Json = nlohmann::ordered_json;

// The fixture opens an application state on a fresh temporary root. m_root is declared before
// m_state, so its folder exists when the initializer calls open_test_state with its path.
class RuntimeViews : public ::testing::Test {
 protected:
  RuntimeViews() : m_state(test::open_test_state(m_root.path())) {}
  AppState& state() { return *m_state; }
  const Paths& paths() { return m_state->paths; }

  test::TempDir m_root;
  std::unique_ptr<AppState> m_state;
};

// The built-in Windows manifest offers PHP 8.4.27, 8.3.36 and 8.5.12 and Node 26.13.1.
TEST_F(RuntimeViews, ListJoinsInstalledBuildsWithTheManifestNewestFirst) {
  // PHP 8.4.27 is also offered by the manifest, while 7.4.33 and Node 20.1.0 are not.
  test::add_stand_in_runtime(paths(), RuntimeKind::Php, "8.4.27");
  test::add_stand_in_runtime(paths(), RuntimeKind::Php, "7.4.33");
  test::add_stand_in_runtime(paths(), RuntimeKind::Node, "20.1.0");
  test::add_project(state(), "alpha", m_root / "alpha" / "public", false, "8.4.27");
  // No build has the version text 8.3, so beta appears in no usedBy list.
  test::add_project(state(), "beta", m_root / "beta" / "public", false, "8.3");  // not a build
  test::add_project(state(), "gamma", m_root / "gamma" / "public");
  {
    // The braces end the database lock's lifetime right after the update, before the listing
    // below.
    auto db = db_lock(state());
    ASSERT_TRUE(db);
    // gamma's Node version is set directly in the projects table; it then shows in the usedBy of
    // the Node 20.1.0 entry.
    ASSERT_TRUE((*db)->execute("UPDATE projects SET node_version = '20.1.0' WHERE name = 'gamma'"));
  }

  // Kinds are grouped PHP then Node, each newest first, with installed and offered builds merged.
  // Only manifest entries are available and carry a size, and the unsupported 7.4.33 is neither
  // supported nor active.
  const auto list = runtime_list(state(), load_manifest(platform::Target::Windows));
  ASSERT_TRUE(list) << list.error().diagnostic();
  // Keys are inserted in the view's order because the comparison is on dumped text and
  // ordered_json keeps insertion order.
  const auto entry = [](const char* kind, const char* version, bool installed, bool supported,
                        bool active, bool available, Json size, Json used_by) {
    return Json{{"kind", kind},           {"version", version}, {"installed", installed},
                {"supported", supported}, {"active", active},   {"available", available},
                {"size", size},           {"usedBy", used_by}};
  };
  const Json none = Json::array();
  const Json expected = {
      entry("php", "8.5.12", false, true, false, true, 36310917, none),
      entry("php", "8.4.27", true, true, true, true, 35296081, {"alpha"}),
      entry("php", "8.3.36", false, true, false, true, 34179998, none),
      entry("php", "7.4.33", true, false, false, false, nullptr, none),
      entry("node", "26.13.1", false, true, false, true, 41166246, none),
      entry("node", "20.1.0", true, true, false, false, nullptr, {"gamma"}),
  };
  EXPECT_EQ(test::dump_json(*list), test::dump_json(expected));

  // The stored choice wins over the newest build; an unusable choice leaves the newest active.
  set_setting(state(), settings_key::kPhpActive, "7.4.33");
  // Index 1 is 8.4.27. Storing the unsupported 7.4.33 as the choice leaves that newest usable
  // build active.
  EXPECT_TRUE(runtime_list(state(), load_manifest(platform::Target::Windows)).value()[1]["active"].get<bool>());
}

// The Linux manifest as the package index left it when apt could not answer: its PHP has no
// version. Only the installed build is listed, as installed and active.
TEST_F(RuntimeViews, AnUnresolvedPackageIsNotOfferedAndTheInstalledBuildStays) {
  test::add_stand_in_runtime(paths(), RuntimeKind::Php, "8.2.36");
  // The manifest offers no PHP here, so 8.2.36 is the only entry, with available false and a null
  // size.
  const auto list = runtime_list(state(), load_manifest(platform::Target::Linux));
  ASSERT_TRUE(list) << list.error().diagnostic();
  EXPECT_EQ(test::dump_json(*list),
            test::dump_json(Json::array({Json{{"kind", "php"},
                                              {"version", "8.2.36"},
                                              {"installed", true},
                                              {"supported", true},
                                              {"active", true},
                                              {"available", false},
                                              {"size", nullptr},
                                              {"usedBy", Json::array()}}})));
}

TEST(RuntimeList, TextsThatAreNoVersionsComeLastAndTwinFoldersBothStay) {
  const auto php = [](const char* folder) {
    return InstalledComponent{RuntimeKind::Php, "8.3.1", std::string("/h/bin/php/") + folder,
                              std::string("/h/bin/php/") + folder + "/php-cgi", true};
  };
  Manifest manifest;
  for (const char* version : {"nightly", "8.3.1", "8.10.0"}) {
    Package p;
    p.kind = PackageKind::Php;
    p.version = version;
    p.size = 7;
    manifest.packages.push_back(p);
  }
  // runtime_infos takes the installed list, the manifest and the active version text directly, so
  // no application state is needed.
  const auto infos = runtime_infos({php("php8.3.1"), php("8.3.1")}, manifest, "8.3.1", {});
  std::vector<std::string> order;
  for (const RuntimeInfo& info : infos)
    order.push_back(info.version + (info.installed ? "+" : "-") + (info.active ? "*" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"8.10.0-", "8.3.1+*", "8.3.1+*", "nightly-"}));
}

TEST_F(RuntimeViews, PhpSettingsViewWithoutPhp) {
  // With no PHP installed, the view still holds the stored defaults, a null version, empty
  // extension lists and the full default extension table.
  const Json view = get_php_settings(state());
  const Json defaults = {"bz2",       "curl",       "exif",     "fileinfo", "gd",
                         "gettext",   "intl",       "mbstring", "mysqli",   "openssl",
                         "pdo_mysql", "pdo_sqlite", "sodium",   "sqlite3",  "zip"};
  std::string stored;
  // The expected settings object is parsed from the serializer's own text, so its key order
  // matches.
  serialize_php_settings(default_php_settings(), stored);
  EXPECT_EQ(test::dump_json(view),
            test::dump_json(Json({{"settings", test::parse_ordered_json(stored)},
                                  {"phpVersion", nullptr},
                                  {"availableExtensions", Json::array()},
                                  {"enabledExtensions", Json::array()},
                                  {"defaultExtensions", defaults}})));
}

TEST_F(RuntimeViews, PhpSettingsViewShowsTheActivePhpsExtensions) {
  test::add_stand_in_web_stack(paths(), "8.3.14");  // ext: curl, mbstring, opcache
  const InstalledComponent old = test::add_stand_in_runtime(paths(), RuntimeKind::Php, "8.2.20");
  test::write_file(old.dir / "ext" / "gd.so", "");
  // The active 8.3.14 also gets xdebug, and the older 8.2.20 gets gd.
  test::write_file(paths().bin / "php" / "8.3.14" / "ext" / "xdebug.so", "");
  PhpSettings settings;
  settings.disabled_extensions = {"curl"};
  settings.extra_extensions = {"xdebug", "redis"};
  // redis has no file in either build, and curl is disabled.
  ASSERT_TRUE(store_php_settings(state(), settings));

  Json view = get_php_settings(state());
  EXPECT_EQ(view["settings"]["extraExtensions"], Json({"xdebug", "redis"}));
  EXPECT_EQ(view["phpVersion"], "8.3.14");
  // The newest build is active, so its folder is the one scanned; opcache is never listed, while
  // the extras come back as stored, redis included.
  EXPECT_EQ(view["availableExtensions"], Json({"curl", "mbstring", "xdebug"}));
  // curl is disabled and mbstring is a default; xdebug is an extra with a file, while redis has
  // none and is left out.
  EXPECT_EQ(view["enabledExtensions"], Json({"mbstring", "xdebug"}));

  // Changing the stored choice changes which folder is scanned; gd is a default and present there,
  // so it is both available and enabled.
  set_setting(state(), settings_key::kPhpActive, "8.2.20");
  view = get_php_settings(state());
  EXPECT_EQ(view["phpVersion"], "8.2.20");
  EXPECT_EQ(view["availableExtensions"], Json({"gd"}));
  EXPECT_EQ(view["enabledExtensions"], Json({"gd"}));
}

}  // namespace
}  // namespace velnar
