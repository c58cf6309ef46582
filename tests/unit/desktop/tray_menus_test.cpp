// The tray as built at start-up: both menus in either language, the header, the start-at-login
// mark, the picture, and which menu a press on the icon puts in place.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/version.hpp"
#include "desktop/tray_labels.hpp"
#include "desktop/tray_pictures.hpp"
#include "tests/unit/desktop/tray_fixture.hpp"

namespace velnar {
namespace {

using platform::MouseButton;
using platform::TrayIconEvent;

// Each golden holds {version} as its only placeholder, filled by golden(). As built, the server
// submenus read "…" and their entries are off; a refresh pass retitles them, as
// FirstPassFillsInTheLiveState shows with "Nginx: Kurulu değil".
constexpr std::string_view kEnglishLeft = R"menu(header "Velnar {version}" off
---
open:left "Open control center"
localhost "Localhost" off
phpmyadmin "phpMyAdmin" off
> "Projects"
  projects:none "No projects yet" off
---
> "Nginx: …"
  svc:nginx:start "Start" off
  svc:nginx:stop "Stop" off
  svc:nginx:restart "Restart" off
  ---
  file:nginx:config "Open nginx.conf" off
  file:nginx:log "Error log" off
> "PHP: …"
  php:active "PHP not installed" off
  ---
  file:php:config "Open php.ini" off
  file:php:log "Error log" off
> "MariaDB: …"
  svc:mariadb:start "Start" off
  svc:mariadb:stop "Stop" off
  svc:mariadb:restart "Restart" off
  ---
  file:mariadb:config "Open my.ini" off
  file:mariadb:log "Error log" off
---
services "Services" off
svc:all:start "Start all services" off
svc:all:stop "Stop all services" off
svc:all:restart "Restart all services" off
)menu";

// The header carries the started_at text SetUp stores; with the language set to en, the English
// entry is the checked one of the pair.
constexpr std::string_view kEnglishRight =
    R"menu(header:right "Velnar {version} · Started: 12.03.2025 09:41" off
---
open:right "Open control center"
nav:settings "Settings"
> "Go to"
  nav:projects "Projects"
  nav:runtimes "PHP & Node"
  nav:domains "Local domains"
  nav:database "Database"
  nav:doctor "Diagnostics"
> "Folders"
  folder:home "Component folder" off
  folder:site "Default site (www/localhost)" off
  folder:logs "Service logs" off
  folder:appData "App data"
> "Language"
  [ ] lang:tr "Türkçe"
  [x] lang:en "English"
> "Tools"
  tools:doctor "Diagnostics"
  tools:install "Install components…"
  tools:events "Event log"
> "Help"
  help:website "velnar.app"
  help:about "About"
---
[ ] autostart "Start at login"
---
refresh "Refresh"
stop-and-quit "Stop services and quit"
quit "Quit"
)menu";

// Same shape and ids as the English left menu; only the texts change.
constexpr std::string_view kTurkishLeft = R"menu(header "Velnar {version}" off
---
open:left "Kontrol merkezini aç"
localhost "Localhost" off
phpmyadmin "phpMyAdmin" off
> "Projeler"
  projects:none "Henüz proje yok" off
---
> "Nginx: …"
  svc:nginx:start "Başlat" off
  svc:nginx:stop "Durdur" off
  svc:nginx:restart "Yeniden başlat" off
  ---
  file:nginx:config "nginx.conf dosyasını aç" off
  file:nginx:log "Hata günlüğü" off
> "PHP: …"
  php:active "PHP kurulu değil" off
  ---
  file:php:config "php.ini dosyasını aç" off
  file:php:log "Hata günlüğü" off
> "MariaDB: …"
  svc:mariadb:start "Başlat" off
  svc:mariadb:stop "Durdur" off
  svc:mariadb:restart "Yeniden başlat" off
  ---
  file:mariadb:config "my.ini dosyasını aç" off
  file:mariadb:log "Hata günlüğü" off
---
services "Servisler" off
svc:all:start "Tüm servisleri başlat" off
svc:all:stop "Tüm servisleri durdur" off
svc:all:restart "Tüm servisleri yeniden başlat" off
)menu";

// Here the tr entry carries the mark, since every value but exactly "en" builds the Turkish menus.
constexpr std::string_view kTurkishRight =
    R"menu(header:right "Velnar {version} · Başlatılma: 12.03.2025 09:41" off
---
open:right "Kontrol merkezini aç"
nav:settings "Ayarlar"
> "Git"
  nav:projects "Projeler"
  nav:runtimes "PHP ve Node"
  nav:domains "Yerel adresler"
  nav:database "Veritabanı"
  nav:doctor "Hata teşhisi"
> "Klasörler"
  folder:home "Bileşen dizini" off
  folder:site "Varsayılan site (www/localhost)" off
  folder:logs "Servis günlükleri" off
  folder:appData "Uygulama verisi"
> "Dil"
  [x] lang:tr "Türkçe"
  [ ] lang:en "English"
> "Araçlar"
  tools:doctor "Hata teşhisi"
  tools:install "Bileşenleri kur…"
  tools:events "Olay kaydı"
> "Yardım"
  help:website "velnar.app"
  help:about "Hakkında"
---
[ ] autostart "Oturum açılışında başlat"
---
refresh "Yenile"
stop-and-quit "Servisleri durdur ve çık"
quit "Çıkış"
)menu";

// fmt::runtime is needed because text is a runtime parameter, not a compile-time format string;
// any other brace in a golden would be read as a field.
std::string golden(std::string_view text) {
  return fmt::format(fmt::runtime(text), fmt::arg("version", app_version()));
}

class TrayMenus : public test::TrayFixture {};

// As built, the icon opens the left menu on a left click and shows the Partial picture, before any
// refresh pass.
TEST_F(TrayMenus, EnglishMenusAsBuilt) {
  set_language("en");
  build();
  EXPECT_EQ(test::describe_menu(tray().left_menu.entries()), golden(kEnglishLeft));
  EXPECT_EQ(test::describe_menu(tray().right_menu.entries()), golden(kEnglishRight));
  EXPECT_EQ(icon().tooltip(), "Velnar");
  // The icon holds the same menu that the tray state keeps as left_menu.
  EXPECT_EQ(icon().menu(), tray().left_menu);
  EXPECT_TRUE(icon().menu_on_left_click());
  const auto partial = tray_picture(TrayHealth::Partial);
  EXPECT_EQ(icon().icon().png, std::vector<std::uint8_t>(partial.begin(), partial.end()));
}

TEST_F(TrayMenus, EveryOtherLanguageValueBuildsTheTurkishMenus) {
  // Matching is exact: upper-case EN, an empty value and an unknown code all fall back to Turkish,
  // like tr itself.
  for (const char* value : {"", "EN", "de", "tr"}) {
    SCOPED_TRACE(value);
    // Each row needs a fresh shell, state and folder, because build registers a tray state in the
    // app.
    restart();
    set_language(value);
    build();
    EXPECT_EQ(test::describe_menu(tray().left_menu.entries()), golden(kTurkishLeft));
    EXPECT_EQ(test::describe_menu(tray().right_menu.entries()), golden(kTurkishRight));
  }
}

// No language setting is written here at all.
TEST_F(TrayMenus, AbsentLanguageBuildsTheTurkishMenus) {
  build();
  EXPECT_EQ(test::describe_menu(tray().left_menu.entries()), golden(kTurkishLeft));
  EXPECT_EQ(test::describe_menu(tray().right_menu.entries()), golden(kTurkishRight));
}

TEST_F(TrayMenus, HeaderWithoutStartTimeAndTheAutostartMark) {
  // With no start time the header keeps its label and ends right after it, as the expected text
  // shows; the language is unset, so it is Turkish.
  state().started_at.clear();
  shell().set_autostart_on(true);
  build();
  EXPECT_EQ(tray().right_menu.find("header:right")->text(),
            fmt::format("Velnar {} · Başlatılma: ", app_version()));
  EXPECT_TRUE(tray().autostart_check.checked());
}

TEST_F(TrayMenus, UnreadableAutostartLeavesTheMarkOff) {
  shell().set_autostart_on(true);
  // A failed autostart query does not fail the build, since build() still asserts success, and the
  // mark stays off even though the shell would report on.
  shell().fail_autostart_query("no session");
  build();
  EXPECT_FALSE(tray().autostart_check.checked());
}

TEST_F(TrayMenus, FailedIconFailsTheBuildAndRegistersNothing) {
  shell().fail_tray_icon("no notification area");
  // The icon error reaches the caller with its message unchanged, and no TrayState is left in the
  // app.
  const auto built = build_tray(app(), state());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "no notification area");
  EXPECT_EQ(app().try_state<TrayState>(), nullptr);
}

TEST_F(TrayMenus, PressesChooseTheMenu) {
  build();
  // A right press puts the right menu in place and a left press the left one; the middle press
  // after a right one puts the left menu back.
  EXPECT_EQ(shell().click_tray_icon(std::string(kTrayIconId), MouseButton::Right),
            tray().right_menu);
  EXPECT_EQ(shell().click_tray_icon(std::string(kTrayIconId), MouseButton::Left), tray().left_menu);
  (void)shell().click_tray_icon(std::string(kTrayIconId), MouseButton::Right);
  (void)shell().click_tray_icon(std::string(kTrayIconId), MouseButton::Middle);
  EXPECT_EQ(icon().menu(), tray().left_menu);

  // Only a press decides; a release, a double click or the pointer passing by changes nothing.
  (void)shell().click_tray_icon(std::string(kTrayIconId), MouseButton::Right);
  // The right menu set by the press just before must survive these four kinds with the left button
  // down, and a left click event in the Up state.
  for (auto kind : {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Kind::Enter,
                    TrayIconEvent::Kind::Move, TrayIconEvent::Kind::Leave}) {
    on_tray_icon_click(app(), icon(), {kind, MouseButton::Left, platform::ButtonState::Down});
  }
  on_tray_icon_click(app(), icon(),
                     {TrayIconEvent::Kind::Click, MouseButton::Left, platform::ButtonState::Up});
  EXPECT_EQ(icon().menu(), tray().right_menu);
}

TEST(TrayLabels, TheWindowsFormKeepsItsOwnTexts) {
  using platform::Target;
  for (bool english : {false, true}) {
    // Every Windows label is filled, and all but the default-site and autostart labels match the
    // Linux form word for word, in both languages.
    const TrayLabels& windows = tray_labels(english, Target::Windows);
    const TrayLabels& linux_form = tray_labels(english, Target::Linux);
    for (std::size_t i = 0; i < kTrayLabelCount; ++i) {
      EXPECT_FALSE(windows[i].empty()) << i;
      if (i != tray_label::kDefaultSite && i != tray_label::kAutostart) {
        EXPECT_EQ(windows[i], linux_form[i]) << i;
      }
    }
  }
  // The default-site text uses a backslash in its path and the autostart text names Windows, in
  // both languages.
  EXPECT_EQ(tray_labels(true, Target::Windows)[21], "Default site (www\\localhost)");
  EXPECT_EQ(tray_labels(false, Target::Windows)[21], "Varsayılan site (www\\localhost)");
  EXPECT_EQ(tray_labels(true, Target::Windows)[34], "Start with Windows");
  EXPECT_EQ(tray_labels(false, Target::Windows)[34], "Windows açılışında başlat");
  EXPECT_EQ(tray_labels(true, Target::Windows)[39], "working…");
  EXPECT_EQ(tray_labels(false, Target::Windows)[53], "Hata teşhisi");
}

}  // namespace
}  // namespace velnar
