// Texts of the Linux build where the Windows text names a facility Linux does not have or does
// differently (start with Windows, the administrator prompt, the Windows trust store, the tray's
// two click menus, reserved port ranges, DLLs, the Windows programs on port 80). The catalogues
// keep the Windows texts; a lookup on Linux finds these first, and before them, on a desktop that
// shows no tray icons, the texts of what closing the window does there.
import type { Language, MessageKey } from './types';

export const linuxTexts: Record<Language, Partial<Record<MessageKey, string>>> = {
  tr: {
    'control.backgroundBody':
      'Pencereyi kapattığınızda Velnar ve çalışan servisler kapanmaz. Sistem tepsisindeki Velnar simgesinin menüsünde servisler (localhost, başlat/durdur, yapılandırma, günlükler) ve uygulama (ayarlar, klasörler, araçlar, çıkış) bulunur.',
    'services.blocked':
      "Port {port} şu anda kullanılamıyor. 1024'ün altındaki portları açmak izin gerektirir ya da bu portu başka bir kullanıcının programı tutuyor olabilir; Ayarlar'dan başka bir port seçin.",
    'domains.syncHint':
      'hosts dosyasını yazmak yönetici izni gerektirir (Velnar root olarak çalışmıyorsa pkexec sorar). Velnar yalnızca kendi işaretli bölümünü değiştirir.',
    'https.trusted': 'Sertifika deponuzda güvenilir',
    'https.trustHint':
      'Sertifika, Chromium tabanlı tarayıcıların okuduğu kişisel sertifika deponuza (~/.pki/nssdb) eklenir. Yönetici izni gerekmez.',
    'doctor.item.php_cli.problem':
      'PHP çalıştırılamadı. Çoğunlukla eksik bir paylaşımlı kütüphane veya bozuk kurulumdan kaynaklanır.',
    'doctor.item.port_http.problem':
      "Port başka bir program tarafından kullanılıyor ya da açılamıyor; 1024'ün altındaki portlar izin gerektirir.",
    'doctor.item.port_db.problem':
      "Port başka bir program tarafından kullanılıyor ya da açılamıyor; 1024'ün altındaki portlar izin gerektirir.",
    'settings.tagline': 'Linux için yerel PHP geliştirme stüdyosu',
    'settings.autostart': 'Oturum açılışında başlat',
    'settings.autostartHint':
      'Açıksa Velnar oturum açıldığında pencere göstermeden sistem tepsisinde başlar. Aynı seçenek tepsi simgesinin menüsünde de vardır.',
    'events.autostart_enabled': 'Oturum açılışında başlatma açıldı',
    'events.autostart_disabled': 'Oturum açılışında başlatma kapatıldı',
    'appearance.designs.velnar.description':
      'Varsayılan. Lacivert ve gök mavisi, gruplu kenar çubuğu; sistem temasına uyar.',
    'appearance.hint':
      'Velnar tasarımı sistemin açık/koyu temasına uyar. Diğer tasarımların renk kipi sabittir.',
    'settings.portsHint':
      "Başka bir program aynı portu kullanıyorsa burada değiştirin. 1024'ün altındaki portlar yönetici izni gerektirir, 1024 ve üstü portlar gerektirmez. Servis çalışırken port değiştirilemez.",
  },
  en: {
    'control.backgroundBody':
      'Closing the window does not stop Velnar or running services. The Velnar tray icon’s menu holds the services (localhost, start/stop, configuration, logs) and the app (settings, folders, tools, quit).',
    'services.blocked':
      'Port {port} cannot be used right now. Ports below 1024 need permission to be opened, or a program of another user may hold it; choose another port in Settings.',
    'domains.syncHint':
      'Writing the hosts file needs administrator permission (pkexec asks unless Velnar runs as root). Velnar only changes its own marked section.',
    'https.trusted': 'Trusted in your certificate store',
    'https.trustHint':
      'The certificate is added to your personal certificate store (~/.pki/nssdb), which Chromium-based browsers read. No administrator permission is needed.',
    'doctor.item.php_cli.problem':
      'PHP could not run. This is usually a missing shared library or a broken install.',
    'doctor.item.port_http.problem':
      'The port is used by another program or cannot be opened; ports below 1024 need permission.',
    'doctor.item.port_db.problem':
      'The port is used by another program or cannot be opened; ports below 1024 need permission.',
    'settings.tagline': 'Local PHP development studio for Linux',
    'settings.autostart': 'Start at login',
    'settings.autostartHint':
      'When on, Velnar starts in the system tray at sign-in without showing a window. The same option is in the tray icon’s menu.',
    'events.autostart_enabled': 'Start at login turned on',
    'events.autostart_disabled': 'Start at login turned off',
    'appearance.designs.velnar.description':
      'Default. Navy and sky blue, grouped sidebar, follows the system theme.',
    'appearance.hint':
      'The Velnar design follows the system light/dark theme. The other designs use a fixed color mode.',
    'settings.portsHint':
      'Change these if another program uses the same port. Ports below 1024 need administrator permission; ports of 1024 or more need none. Ports cannot be changed while the service runs.',
  },
};

/**
 * Where no panel shows tray icons, closing the window quits Velnar (nothing else could bring the
 * window back or end it); the services it started keep running.
 */
export const linuxTraylessTexts: Record<Language, Partial<Record<MessageKey, string>>> = {
  tr: {
    'control.backgroundTitle': 'Pencereyi kapatınca Velnar kapanır',
    'control.backgroundBody':
      "Bu masaüstünde sistem tepsisi simgelerini gösteren bir panel yok: pencereyi kapattığınızda Velnar kapanır, çalışan servisler (Nginx, PHP, MariaDB) ise çalışmaya devam eder. Onları yönetmek için Velnar'ı yeniden açın.",
    'shell.close': 'Kapat (Velnar kapanır, servisler çalışmaya devam eder)',
  },
  en: {
    'control.backgroundTitle': 'Closing the window quits Velnar',
    'control.backgroundBody':
      'This desktop has no panel that shows tray icons: closing the window quits Velnar, while running services (Nginx, PHP, MariaDB) keep running. Open Velnar again to manage them.',
    'shell.close': 'Close (Velnar quits; services keep running)',
  },
};
