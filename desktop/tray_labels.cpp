/*
 * Holds the four label tables and picks one. The two Windows tables are written out entry by
 * entry, and the two Linux tables are derived from them at compile time by replacing two entries.
 * tray_labels_for reads ui.language to choose between English and Turkish for the build's target.
 */
#include "desktop/tray_labels.hpp"

#include "app/settings.hpp"

namespace velnar {

namespace {

// Entries must follow the tray_label index order exactly; a text moved by one place would show
// under every later index, for instance at 39 in the busy tooltip.
constexpr TrayLabels kEnglishWindows = {
    "Open control center",
    "Localhost",
    "phpMyAdmin",
    "Projects",
    "No projects yet",
    "Manage projects…",
    "Start",
    "Stop",
    "Restart",
    "Error log",
    "Open php.ini",
    "Open my.ini",
    "Open nginx.conf",
    "Services",
    "Start all services",
    "Stop all services",
    "Restart all services",
    "Settings",
    "Go to",
    "Folders",
    "Component folder",
    "Default site (www\\localhost)",
    "Service logs",
    "App data",
    "Language",
    "Türkçe",
    "English",
    "Tools",
    "Diagnostics",
    "Install components…",
    "Event log",
    "Help",
    kWebsiteHost,
    "About",
    "Start with Windows",
    "Refresh",
    "Stop services and quit",
    "Quit",
    "Started",
    "working…",
    "Not installed",
    "Stopped",
    "Running",
    "Port {port} in use",
    "Port {port} blocked",
    "FastCGI processes",
    "Active version",
    "PHP not installed",
    "no supported version",
    "Projects",
    "PHP & Node",
    "Local domains",
    "Database",
    "Diagnostics",
};

// Same order as the English table; the language names at 25 and 26 are identical in both tables.
constexpr TrayLabels kTurkishWindows = {
    "Kontrol merkezini aç",
    "Localhost",
    "phpMyAdmin",
    "Projeler",
    "Henüz proje yok",
    "Projeleri yönet…",
    "Başlat",
    "Durdur",
    "Yeniden başlat",
    "Hata günlüğü",
    "php.ini dosyasını aç",
    "my.ini dosyasını aç",
    "nginx.conf dosyasını aç",
    "Servisler",
    "Tüm servisleri başlat",
    "Tüm servisleri durdur",
    "Tüm servisleri yeniden başlat",
    "Ayarlar",
    "Git",
    "Klasörler",
    "Bileşen dizini",
    "Varsayılan site (www\\localhost)",
    "Servis günlükleri",
    "Uygulama verisi",
    "Dil",
    "Türkçe",
    "English",
    "Araçlar",
    "Hata teşhisi",
    "Bileşenleri kur…",
    "Olay kaydı",
    "Yardım",
    kWebsiteHost,
    "Hakkında",
    "Windows açılışında başlat",
    "Yenile",
    "Servisleri durdur ve çık",
    "Çıkış",
    "Başlatılma",
    "işlem sürüyor…",
    "Kurulu değil",
    "Durdu",
    "Çalışıyor",
    "Port {port} dolu",
    "Port {port} engelli",
    "FastCGI süreci",
    "Etkin sürüm",
    "PHP kurulu değil",
    "desteklenen sürüm yok",
    "Projeler",
    "PHP ve Node",
    "Yerel adresler",
    "Veritabanı",
    "Hata teşhisi",
};

// The Linux build names its own site folder and start at login instead of Windows'.
constexpr TrayLabels linux_labels(TrayLabels labels, std::string_view site,
                                  std::string_view autostart) {
  // labels is a by-value parameter, so the Windows table stays unchanged; only the default site
  // and start-at-login texts differ.
  labels[tray_label::kDefaultSite] = site;
  labels[tray_label::kAutostart] = autostart;
  return labels;
}

constexpr TrayLabels kEnglishLinux =
    linux_labels(kEnglishWindows, "Default site (www/localhost)", "Start at login");
constexpr TrayLabels kTurkishLinux =
    linux_labels(kTurkishWindows, "Varsayılan site (www/localhost)", "Oturum açılışında başlat");

}  // namespace

const TrayLabels& tray_labels(bool english, platform::Target target) {
  // Any target other than Windows gets the Linux tables.
  if (target == platform::Target::Windows) return english ? kEnglishWindows : kTurkishWindows;
  return english ? kEnglishLinux : kTurkishLinux;
}

bool tray_language_is_english(const std::optional<std::string>& ui_language) {
  // An empty optional compares unequal to "en", so no setting yields false, as do "EN" and
  // "en-US".
  return ui_language == "en";
}

const TrayLabels& tray_labels_for(AppState& state) {
  // Uses the build's own target through the default argument of tray_labels.
  return tray_labels(tray_language_is_english(get_setting(state, settings_key::kUiLanguage)));
}

}  // namespace velnar
