<?php
/*
 * Velnar — yerel kök sitenin karşılama sayfası / welcome page of the local root site.
 *
 * Bu dosyayı dilediğiniz gibi düzenleyebilirsiniz: düzenlenmiş bir sayfaya Velnar bir daha
 * dokunmaz. Silerseniz bir sonraki başlatmada varsayılan sayfa geri gelir.
 *
 * You may edit this file freely: Velnar never touches a page you changed. Delete it and the
 * default page comes back at the next start.
 */
declare(strict_types=1);

$velnarStart = microtime(true);

if (isset($_GET['phpinfo'])) {
    phpinfo();
    exit;
}

const VELNAR_SITE = 'https://velnar.app';

$texts = [
    'tr' => [
        'title' => 'Velnar · Yerel sunucu',
        'switch' => 'English',
        'site' => 'Velnar web sitesi',
        'ok_heading' => 'Her şey çalışıyor',
        'ok_lead' => 'Nginx, PHP ve MariaDB bu bilgisayarda hazır. Projeleriniz aşağıda.',
        'ok_status' => 'Tüm servisler çalışıyor',
        'db_heading' => 'Veritabanına ulaşılamıyor',
        'db_lead' => 'Web sunucusu ve PHP çalışıyor, ancak MariaDB yanıt vermiyor.',
        'db_status' => 'Veritabanına ulaşılamıyor',
        'phpmyadmin' => 'phpMyAdmin',
        'phpinfo' => 'phpinfo()',
        'web_server' => 'Web sunucusu',
        'address' => 'Adres',
        'https_port' => 'HTTPS portu',
        'version' => 'Sürüm',
        'interface' => 'Arayüz',
        'opcache' => 'OPcache',
        'on' => 'açık',
        'off' => 'kapalı',
        'database' => 'Veritabanı',
        'databases' => 'Veritabanları',
        'db_count' => '%d veritabanı',
        'running' => 'Çalışıyor',
        'down' => 'Kapalı',
        'db_password' => 'root kullanıcısı parola istiyor; phpMyAdmin ve karşılama sayfası parolasız bağlanır.',
        'db_start' => 'Veritabanını Velnar denetim merkezinden başlatın.',
        'db_no_mysqli' => 'PHP’nin mysqli eklentisi yüklü değil.',
        'projects' => 'Projeler',
        'project_count' => '%d proje',
        'no_projects' => 'Henüz proje yok. Velnar’da yeni bir proje oluşturun ya da var olan bir klasörü ekleyin.',
        'open' => 'Aç',
        'https' => 'HTTPS',
        'settings' => 'PHP ayarları',
        'memory_limit' => 'Bellek sınırı',
        'upload_max_filesize' => 'En büyük yükleme',
        'post_max_size' => 'En büyük POST',
        'max_execution_time' => 'Çalışma süresi sınırı',
        'display_errors' => 'Hataları göster',
        'timezone' => 'Saat dilimi',
        'xdebug' => 'Xdebug',
        'unlimited' => 'sınırsız',
        'seconds' => '%d sn',
        'yes' => 'evet',
        'no' => 'hayır',
        'not_loaded' => 'yüklü değil',
        'locations' => 'Konumlar',
        'document_root' => 'Belge kökü',
        'this_page' => 'Bu sayfa',
        'php_ini' => 'Yüklenen php.ini',
        'error_log' => 'PHP hata günlüğü',
        'none' => 'yok',
        'copy' => 'Kopyala',
        'copied' => 'Kopyalandı',
        'extensions' => 'Yüklü PHP eklentileri',
        'filter' => 'Eklenti ara…',
        'no_match' => 'Eşleşen eklenti yok.',
        'tagline' => 'Yerel PHP geliştirme için denetim merkezi',
        'rendered' => 'Sayfa %s ms’de oluşturuldu',
    ],
    'en' => [
        'title' => 'Velnar · Local server',
        'switch' => 'Türkçe',
        'site' => 'Velnar website',
        'ok_heading' => 'Everything is running',
        'ok_lead' => 'Nginx, PHP and MariaDB are ready on this computer. Your projects are below.',
        'ok_status' => 'All services are running',
        'db_heading' => 'The database cannot be reached',
        'db_lead' => 'The web server and PHP are running, but MariaDB does not answer.',
        'db_status' => 'The database cannot be reached',
        'phpmyadmin' => 'phpMyAdmin',
        'phpinfo' => 'phpinfo()',
        'web_server' => 'Web server',
        'address' => 'Address',
        'https_port' => 'HTTPS port',
        'version' => 'Version',
        'interface' => 'Interface',
        'opcache' => 'OPcache',
        'on' => 'on',
        'off' => 'off',
        'database' => 'Database',
        'databases' => 'Databases',
        'db_count' => '%d databases',
        'running' => 'Running',
        'down' => 'Stopped',
        'db_password' => 'The root user asks for a password; phpMyAdmin and this page connect without one.',
        'db_start' => 'Start the database in the Velnar control centre.',
        'db_no_mysqli' => 'PHP’s mysqli extension is not loaded.',
        'projects' => 'Projects',
        'project_count' => '%d projects',
        'no_projects' => 'No projects yet. Create a new project in Velnar or add an existing folder.',
        'open' => 'Open',
        'https' => 'HTTPS',
        'settings' => 'PHP settings',
        'memory_limit' => 'Memory limit',
        'upload_max_filesize' => 'Largest upload',
        'post_max_size' => 'Largest POST',
        'max_execution_time' => 'Execution time limit',
        'display_errors' => 'Display errors',
        'timezone' => 'Time zone',
        'xdebug' => 'Xdebug',
        'unlimited' => 'unlimited',
        'seconds' => '%d s',
        'yes' => 'yes',
        'no' => 'no',
        'not_loaded' => 'not loaded',
        'locations' => 'Locations',
        'document_root' => 'Document root',
        'this_page' => 'This page',
        'php_ini' => 'Loaded php.ini',
        'error_log' => 'PHP error log',
        'none' => 'none',
        'copy' => 'Copy',
        'copied' => 'Copied',
        'extensions' => 'Loaded PHP extensions',
        'filter' => 'Filter extensions…',
        'no_match' => 'No extension matches.',
        'tagline' => 'The control centre for local PHP development',
        'rendered' => 'Page rendered in %s ms',
    ],
];

// Language: ?lang=tr|en wins; else Turkish for an empty Accept-Language or one that starts with tr.
$lang = $_GET['lang'] ?? '';
if ($lang !== 'tr' && $lang !== 'en') {
    $accept = strtolower((string) ($_SERVER['HTTP_ACCEPT_LANGUAGE'] ?? ''));
    $lang = ($accept === '' || str_starts_with($accept, 'tr')) ? 'tr' : 'en';
}
$other = $lang === 'tr' ? 'en' : 'tr';

function t(string $key, mixed ...$args): string
{
    global $texts, $lang;
    $text = $texts[$lang][$key] ?? $key;
    return $args ? sprintf($text, ...$args) : $text;
}

function e(mixed $value): string
{
    return htmlspecialchars((string) $value, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8');
}

// Paths are shown the way the operating system writes them.
function native_path(string $path): string
{
    return PHP_OS_FAMILY === 'Windows' ? str_replace('/', '\\', $path) : $path;
}

// What Velnar tells this page: the ports and the projects (etc/localhost.json).
$info = new stdClass();
$infoFile = (string) ($_SERVER['VELNAR_INFO'] ?? '');
if ($infoFile !== '' && is_file($infoFile)) {
    $decoded = json_decode((string) file_get_contents($infoFile));
    if (is_object($decoded)) {
        $info = $decoded;
    }
}

$httpPort = (int) ($info->httpPort ?? ($_SERVER['SERVER_PORT'] ?? 80));
$httpsPort = (int) ($info->httpsPort ?? 443);
$dbPortParam = (string) ($_SERVER['VELNAR_DB_PORT'] ?? '');
$dbPort = (int) ($dbPortParam !== '' ? $dbPortParam : ($info->dbPort ?? 3306));
$phpMyAdmin = ($info->phpMyAdmin ?? true) === true;

$projects = [];
foreach (is_array($info->projects ?? null) ? $info->projects : [] as $project) {
    if (is_object($project)) {
        $projects[] = (array) $project;
    }
}
usort($projects, fn ($a, $b) => strcmp((string) ($a['name'] ?? ''), (string) ($b['name'] ?? '')));

function project_url(array $project, int $httpPort, int $httpsPort): string
{
    $https = ($project['https'] ?? false) === true;
    $port = $https ? $httpsPort : $httpPort;
    $default = $https ? 443 : 80;
    return ($https ? 'https://' : 'http://') . ($project['domain'] ?? '')
        . ($port !== $default ? ':' . $port : '') . '/';
}

// The database, asked the way phpMyAdmin asks it: root without a password on the loopback address.
$db = ['running' => false, 'version' => null, 'count' => null, 'note' => null];
if (extension_loaded('mysqli')) {
    mysqli_report(MYSQLI_REPORT_OFF);
    $link = mysqli_init();
    if ($link !== false) {
        $link->options(MYSQLI_OPT_CONNECT_TIMEOUT, 1);
        if (@$link->real_connect('127.0.0.1', 'root', '', '', $dbPort)) {
            $version = (string) $link->server_info;
            if (str_starts_with($version, '5.5.5-')) {
                $version = substr($version, 6);
            }
            $cut = stripos($version, '-MariaDB');
            if ($cut !== false) {
                $version = substr($version, 0, $cut);
            }
            $count = 0;
            $system = ['information_schema', 'mysql', 'performance_schema', 'sys'];
            if ($result = $link->query('SHOW DATABASES')) {
                while ($row = $result->fetch_row()) {
                    if (!in_array($row[0], $system, true)) {
                        $count++;
                    }
                }
                $result->free();
            }
            $db = ['running' => true, 'version' => $version, 'count' => $count, 'note' => null];
            $link->close();
        } elseif ($link->connect_errno === 1045) {
            $db = ['running' => true, 'version' => null, 'count' => null, 'note' => t('db_password')];
        } else {
            $db['note'] = (string) $link->connect_error;
        }
    }
} else {
    $db['note'] = t('db_no_mysqli');
}

// The web server as the request names it: "nginx/1.26.2" is shown as Nginx 1.26.2.
$software = (string) ($_SERVER['SERVER_SOFTWARE'] ?? '');
[$serverName, $serverVersion] = array_pad(explode('/', $software, 2), 2, '');
if (strtolower($serverName) === 'nginx') {
    $serverName = 'Nginx';
}
$serverPort = (int) ($_SERVER['SERVER_PORT'] ?? $httpPort);

$opcache = function_exists('opcache_get_status') && filter_var(ini_get('opcache.enable'), FILTER_VALIDATE_BOOL);
$memory = (string) ini_get('memory_limit');
$maxTime = (int) ini_get('max_execution_time');
$timezone = (string) ini_get('date.timezone');
$xdebug = phpversion('xdebug');
$extensions = get_loaded_extensions();
natcasesort($extensions);

$locations = [
    'document_root' => (string) ($_SERVER['DOCUMENT_ROOT'] ?? ''),
    'this_page' => __FILE__,
    'php_ini' => (string) (php_ini_loaded_file() ?: ''),
    'error_log' => (string) ini_get('error_log'),
];

$icons = [
    'server' => '<path d="M4 5h16v6H4zM4 13h16v6H4z"/><circle cx="8" cy="8" r="1"/><circle cx="8" cy="16" r="1"/>',
    'php' => '<path d="M8 9l-4 3 4 3M16 9l4 3-4 3M13 7l-2 10"/>',
    'db' => '<ellipse cx="12" cy="6" rx="7" ry="3"/><path d="M5 6v12c0 1.7 3.1 3 7 3s7-1.3 7-3V6M5 12c0 1.7 3.1 3 7 3s7-1.3 7-3"/>',
    'lock' => '<rect x="5" y="11" width="14" height="9" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
    'copy' => '<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M5 15V5a1 1 0 0 1 1-1h10"/>',
    'external' => '<path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
    'globe' => '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c3 3.5 3 14.5 0 18M12 3c-3 3.5-3 14.5 0 18"/>',
];

function icon(string $name): string
{
    global $icons;
    return '<svg class="icon" viewBox="0 0 24 24" aria-hidden="true">' . ($icons[$name] ?? '') . '</svg>';
}

$allRunning = $db['running'];
?><!DOCTYPE html>
<html lang="<?= e($lang) ?>">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><?= e(t('title')) ?></title>
<style>
:root {
    --bg: #f5f6f8; --card: #fff; --text: #1c2230; --muted: #667085; --line: #e4e7ec;
    --accent: #4f46e5; --accent-soft: #eef2ff; --ok: #12805c; --ok-soft: #e7f6ef;
    --bad: #c0362c; --bad-soft: #fdecea; --radius: 12px;
}
@media (prefers-color-scheme: dark) {
    :root {
        --bg: #12151c; --card: #1b1f29; --text: #e6e8ee; --muted: #98a2b3; --line: #2a3040;
        --accent: #818cf8; --accent-soft: #232a45; --ok: #4ade80; --ok-soft: #15291f;
        --bad: #f87171; --bad-soft: #2d1717;
    }
}
* { box-sizing: border-box; }
body {
    margin: 0; background: var(--bg); color: var(--text);
    font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
}
a { color: var(--accent); text-decoration: none; }
a:hover { text-decoration: underline; }
.wrap { max-width: 1080px; margin: 0 auto; padding: 24px 20px 40px; }
header { display: flex; align-items: center; justify-content: space-between; gap: 12px; margin-bottom: 28px; }
.brand { display: flex; align-items: center; gap: 10px; font-weight: 700; font-size: 18px; color: var(--text); }
.mark { width: 30px; height: 30px; border-radius: 8px; background: var(--accent); color: #fff;
    display: grid; place-items: center; font-weight: 800; }
.nav { display: flex; gap: 14px; align-items: center; font-size: 14px; }
.icon { width: 18px; height: 18px; fill: none; stroke: currentColor; stroke-width: 1.8;
    stroke-linecap: round; stroke-linejoin: round; vertical-align: -3px; }
.hero { background: var(--card); border: 1px solid var(--line); border-radius: var(--radius); padding: 28px; margin-bottom: 20px; }
.status { display: inline-flex; align-items: center; gap: 8px; padding: 4px 12px; border-radius: 999px;
    font-size: 13px; font-weight: 600; }
.status.ok { background: var(--ok-soft); color: var(--ok); }
.status.bad { background: var(--bad-soft); color: var(--bad); }
.dot { width: 8px; height: 8px; border-radius: 50%; background: currentColor; }
h1 { font-size: 28px; margin: 14px 0 6px; }
.lead { color: var(--muted); margin: 0 0 18px; }
.buttons { display: flex; gap: 10px; flex-wrap: wrap; }
.btn { display: inline-flex; align-items: center; gap: 6px; padding: 8px 14px; border-radius: 8px;
    border: 1px solid var(--line); background: var(--card); color: var(--text); font: inherit;
    font-size: 14px; cursor: pointer; }
.btn.primary { background: var(--accent); border-color: var(--accent); color: #fff; }
.btn:hover { text-decoration: none; filter: brightness(0.97); }
.btn.small { padding: 4px 10px; font-size: 13px; }
.grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(280px, 1fr)); gap: 16px; margin-bottom: 20px; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: var(--radius); padding: 20px; }
.card h2 { font-size: 16px; margin: 0 0 12px; display: flex; align-items: center; gap: 8px; }
.card h2 .pill { margin-left: auto; }
dl { margin: 0; display: grid; grid-template-columns: auto 1fr; gap: 6px 14px; font-size: 14px; }
dt { color: var(--muted); }
dd { margin: 0; text-align: right; font-variant-numeric: tabular-nums; word-break: break-word; }
.pill { display: inline-block; padding: 1px 8px; border-radius: 999px; font-size: 12px; font-weight: 600;
    background: var(--accent-soft); color: var(--accent); }
.pill.ok { background: var(--ok-soft); color: var(--ok); }
.pill.bad { background: var(--bad-soft); color: var(--bad); }
.note { margin-top: 10px; font-size: 13px; color: var(--muted); }
.section-title { display: flex; align-items: baseline; gap: 10px; margin: 28px 0 12px; }
.section-title h2 { font-size: 18px; margin: 0; }
.section-title span { color: var(--muted); font-size: 14px; }
.projects { list-style: none; margin: 0; padding: 0; background: var(--card); border: 1px solid var(--line);
    border-radius: var(--radius); }
.projects li { display: flex; align-items: center; gap: 14px; padding: 12px 16px; border-top: 1px solid var(--line); }
.projects li:first-child { border-top: 0; }
.initial { width: 36px; height: 36px; border-radius: 9px; display: grid; place-items: center; font-weight: 700;
    background: var(--accent-soft); color: var(--accent); text-transform: uppercase; flex: none; }
.project { flex: 1; min-width: 0; }
.project .name { font-weight: 600; }
.project .url { color: var(--muted); font-size: 13px; }
.tags { display: flex; gap: 6px; }
.empty { padding: 24px; text-align: center; color: var(--muted); }
.paths { display: grid; gap: 8px; }
.path { display: flex; gap: 10px; align-items: center; font-size: 14px; }
.path .label { width: 150px; color: var(--muted); flex: none; }
.path code { flex: 1; min-width: 0; overflow-wrap: anywhere; font: 13px ui-monospace, SFMono-Regular, Consolas, monospace;
    background: var(--bg); padding: 5px 8px; border-radius: 6px; }
.filter { width: 100%; padding: 8px 12px; border: 1px solid var(--line); border-radius: 8px; font: inherit;
    background: var(--bg); color: var(--text); margin-bottom: 12px; }
.exts { display: flex; flex-wrap: wrap; gap: 6px; }
.exts span { font: 13px ui-monospace, SFMono-Regular, Consolas, monospace; padding: 2px 8px; border-radius: 6px;
    background: var(--bg); border: 1px solid var(--line); }
.hidden { display: none !important; }
footer { margin-top: 32px; color: var(--muted); font-size: 13px; display: flex; justify-content: space-between;
    flex-wrap: wrap; gap: 8px; }
</style>
</head>
<body>
<div class="wrap">
<header>
    <a class="brand" href="<?= e(VELNAR_SITE) ?>" target="_blank" rel="noopener" title="<?= e(t('site')) ?>">
        <span class="mark">V</span> Velnar
    </a>
    <nav class="nav">
        <a href="<?= e(VELNAR_SITE) ?>" target="_blank" rel="noopener"><?= icon('globe') ?> <?= e(t('site')) ?></a>
        <a href="?lang=<?= e($other) ?>" hreflang="<?= e($other) ?>"><?= e(t('switch')) ?></a>
    </nav>
</header>

<section class="hero">
    <span class="status <?= $allRunning ? 'ok' : 'bad' ?>"><span class="dot"></span>
        <?= e(t($allRunning ? 'ok_status' : 'db_status')) ?></span>
    <h1><?= e(t($allRunning ? 'ok_heading' : 'db_heading')) ?></h1>
    <p class="lead"><?= e(t($allRunning ? 'ok_lead' : 'db_lead')) ?></p>
    <div class="buttons">
        <?php if ($phpMyAdmin): ?>
        <a class="btn primary" href="/phpmyadmin/"><?= icon('db') ?> <?= e(t('phpmyadmin')) ?></a>
        <?php endif; ?>
        <a class="btn" href="/?phpinfo=1"><?= icon('php') ?> <?= e(t('phpinfo')) ?></a>
    </div>
</section>

<div class="grid">
    <div class="card">
        <h2><?= icon('server') ?> <?= e(t('web_server')) ?> <span class="pill ok"><?= e(t('running')) ?></span></h2>
        <dl>
            <dt><?= e(t('web_server')) ?></dt><dd><?= e(trim($serverName . ' ' . $serverVersion)) ?></dd>
            <dt><?= e(t('address')) ?></dt><dd>127.0.0.1:<?= e($serverPort) ?></dd>
            <dt><?= e(t('https_port')) ?></dt><dd><?= e($httpsPort) ?></dd>
        </dl>
    </div>
    <div class="card">
        <h2><?= icon('php') ?> PHP <span class="pill ok"><?= e(t('running')) ?></span></h2>
        <dl>
            <dt><?= e(t('version')) ?></dt><dd><?= e(PHP_VERSION) ?></dd>
            <dt><?= e(t('interface')) ?></dt><dd>FastCGI</dd>
            <dt><?= e(t('opcache')) ?></dt><dd><?= e(t($opcache ? 'on' : 'off')) ?></dd>
        </dl>
    </div>
    <div class="card">
        <h2><?= icon('db') ?> MariaDB
            <span class="pill <?= $db['running'] ? 'ok' : 'bad' ?>"><?= e(t($db['running'] ? 'running' : 'down')) ?></span></h2>
        <dl>
            <?php if ($db['version'] !== null): ?>
            <dt><?= e(t('version')) ?></dt><dd><?= e($db['version']) ?></dd>
            <?php endif; ?>
            <dt><?= e(t('address')) ?></dt><dd>127.0.0.1:<?= e($dbPort) ?></dd>
            <?php if ($db['count'] !== null): ?>
            <dt><?= e(t('databases')) ?></dt><dd><?= e(t('db_count', $db['count'])) ?></dd>
            <?php endif; ?>
        </dl>
        <?php if ($db['note'] !== null): ?>
        <p class="note"><?= e($db['note']) ?></p>
        <?php endif; ?>
        <?php if (!$db['running']): ?>
        <p class="note"><?= e(t('db_start')) ?></p>
        <?php endif; ?>
    </div>
</div>

<div class="section-title"><h2><?= e(t('projects')) ?></h2><span><?= e(t('project_count', count($projects))) ?></span></div>
<?php if ($projects): ?>
<ul class="projects">
    <?php foreach ($projects as $project):
        $url = project_url($project, $httpPort, $httpsPort);
        $name = (string) ($project['name'] ?? '');
        $kind = (string) ($project['kind'] ?? '');
        $https = ($project['https'] ?? false) === true;
    ?>
    <li>
        <span class="initial"><?= e(preg_match('/^./us', $name, $first) ? $first[0] : '') ?></span>
        <div class="project">
            <div class="name"><a href="<?= e($url) ?>" target="_blank" rel="noopener"><?= e($name) ?></a></div>
            <div class="url"><?= $https ? icon('lock') . ' ' : '' ?><?= e(rtrim($url, '/')) ?></div>
        </div>
        <div class="tags">
            <?php if ($kind === 'wordpress'): ?><span class="pill">WordPress</span><?php endif; ?>
            <?php if ($kind === 'laravel'): ?><span class="pill">Laravel</span><?php endif; ?>
            <?php if (isset($project['php'])): ?><span class="pill">PHP <?= e($project['php']) ?></span><?php endif; ?>
            <?php if ($https): ?><span class="pill ok"><?= e(t('https')) ?></span><?php endif; ?>
        </div>
        <a class="btn small" href="<?= e($url) ?>" target="_blank" rel="noopener"><?= icon('external') ?> <?= e(t('open')) ?></a>
    </li>
    <?php endforeach; ?>
</ul>
<?php else: ?>
<div class="projects empty"><?= e(t('no_projects')) ?></div>
<?php endif; ?>

<div class="grid" style="margin-top: 20px">
    <div class="card">
        <h2><?= e(t('settings')) ?></h2>
        <dl>
            <dt>memory_limit</dt><dd><?= e($memory === '-1' ? t('unlimited') : $memory) ?></dd>
            <dt>upload_max_filesize</dt><dd><?= e(ini_get('upload_max_filesize')) ?></dd>
            <dt>post_max_size</dt><dd><?= e(ini_get('post_max_size')) ?></dd>
            <dt>max_execution_time</dt><dd><?= e($maxTime === 0 ? t('unlimited') : t('seconds', $maxTime)) ?></dd>
            <dt>display_errors</dt><dd><?= e(t(filter_var(ini_get('display_errors'), FILTER_VALIDATE_BOOL) ? 'yes' : 'no')) ?></dd>
            <dt>date.timezone</dt><dd><?= e($timezone !== '' ? $timezone : date_default_timezone_get()) ?></dd>
            <dt><?= e(t('opcache')) ?></dt><dd><?= e(t($opcache ? 'on' : 'off')) ?></dd>
            <dt><?= e(t('xdebug')) ?></dt><dd><?= e($xdebug !== false ? $xdebug : t('not_loaded')) ?></dd>
        </dl>
    </div>
    <div class="card">
        <h2><?= e(t('locations')) ?></h2>
        <div class="paths">
            <?php foreach ($locations as $key => $path): $shown = $path !== '' ? native_path($path) : ''; ?>
            <div class="path">
                <span class="label"><?= e(t($key)) ?></span>
                <code><?= e($shown !== '' ? $shown : t('none')) ?></code>
                <?php if ($shown !== ''): ?>
                <button class="btn small copy" type="button" data-copy="<?= e($shown) ?>" title="<?= e(t('copy')) ?>"><?= icon('copy') ?></button>
                <?php endif; ?>
            </div>
            <?php endforeach; ?>
        </div>
    </div>
</div>

<div class="card">
    <h2><?= e(t('extensions')) ?> <span class="pill"><?= e(count($extensions)) ?></span></h2>
    <input class="filter" id="filter" type="search" placeholder="<?= e(t('filter')) ?>" autocomplete="off">
    <div class="exts" id="exts">
        <?php foreach ($extensions as $extension): ?><span><?= e($extension) ?></span><?php endforeach; ?>
    </div>
    <p class="note hidden" id="no-match"><?= e(t('no_match')) ?></p>
</div>

<footer>
    <span><strong>Velnar</strong> · <?= e(t('tagline')) ?></span>
    <span><?= e(t('rendered', number_format((microtime(true) - $velnarStart) * 1000, 1, $lang === 'tr' ? ',' : '.', ''))) ?></span>
</footer>
</div>
<script>
(function () {
    var filter = document.getElementById('filter');
    var items = document.querySelectorAll('#exts span');
    var empty = document.getElementById('no-match');
    filter.addEventListener('input', function () {
        var needle = filter.value.trim().toLowerCase();
        var shown = 0;
        items.forEach(function (item) {
            var match = item.textContent.toLowerCase().indexOf(needle) !== -1;
            item.classList.toggle('hidden', !match);
            if (match) shown++;
        });
        empty.classList.toggle('hidden', shown !== 0);
    });
    var copied = <?= json_encode(t('copied'), JSON_UNESCAPED_UNICODE | JSON_HEX_TAG) ?>;
    document.querySelectorAll('button.copy').forEach(function (button) {
        button.addEventListener('click', function () {
            var text = button.getAttribute('data-copy');
            var done = function () {
                var old = button.title;
                button.title = copied;
                button.classList.add('primary');
                setTimeout(function () { button.title = old; button.classList.remove('primary'); }, 1200);
            };
            if (navigator.clipboard && window.isSecureContext) {
                navigator.clipboard.writeText(text).then(done);
            } else {
                var area = document.createElement('textarea');
                area.value = text;
                document.body.appendChild(area);
                area.select();
                document.execCommand('copy');
                document.body.removeChild(area);
                done();
            }
        });
    });
})();
</script>
</body>
</html>
