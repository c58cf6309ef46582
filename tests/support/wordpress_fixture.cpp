#include "tests/support/wordpress_fixture.hpp"

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

namespace velnar::test {

namespace {

namespace fs = std::filesystem;

// Under the CLI, the first argument is parsed as a query string into $_GET to fake a request.
// Must-use plug-ins are required in glob order, and then each init callback runs once. get_users
// returns the one administrator, ID 7, only for the exact argument array shown and only while
// wp-content/stub-no-admin is absent. wp_set_auth_cookie appends its arguments and the current
// user to stub-auth.log as one JSON line. wp_safe_redirect prints the location under the CLI
// instead of sending a 302 header.
constexpr const char* kWpLoad = R"PHP(<?php
// Just enough of WordPress for a must-use plug-in's init handler.
define('ABSPATH', __DIR__ . '/');
define('WP_CONTENT_DIR', __DIR__ . '/wp-content');
if (PHP_SAPI === 'cli' && isset($argv[1])) {
    parse_str($argv[1], $_GET);
}
$GLOBALS['stub_actions'] = array();
function add_action($hook, $callback) { $GLOBALS['stub_actions'][$hook][] = $callback; }
function get_users($args) {
    if ($args !== array('role' => 'administrator', 'orderby' => 'ID', 'order' => 'ASC', 'number' => 1)) {
        return array();
    }
    return is_file(WP_CONTENT_DIR . '/stub-no-admin') ? array() : array((object) array('ID' => 7));
}
function wp_set_current_user($id) { $GLOBALS['stub_user'] = $id; }
function wp_set_auth_cookie($id, $remember = false, $secure = '') {
    file_put_contents(WP_CONTENT_DIR . '/stub-auth.log',
        json_encode(array($id, $remember, $secure, $GLOBALS['stub_user'] ?? null)) . "\n", FILE_APPEND);
}
function is_ssl() { return !empty($_SERVER['HTTPS']) && $_SERVER['HTTPS'] !== 'off'; }
function admin_url() { return '/wp-admin/'; }
function wp_safe_redirect($location) {
    if (PHP_SAPI === 'cli') {
        echo "redirect: $location\n";
    } else {
        header('Location: ' . $location, true, 302);
    }
}
foreach (glob(WP_CONTENT_DIR . '/mu-plugins/*.php') ?: array() as $plugin) {
    require $plugin;
}
foreach ($GLOBALS['stub_actions']['init'] ?? array() as $callback) {
    $callback();
}
)PHP";

// Arguments are split into --path, other --name[=value] options and plain words: "--x=" gives an
// empty string and a bare "--x" gives true. The command is the first two words, except
// search-replace, which counts as one word. So "config set KEY VALUE" yields command "config set"
// with KEY in $words[2] and VALUE in $words[3]. A VELNAR_TEST_WP_FAIL value equal to the command
// makes the script exit 1 before doing any work. Unknown commands fall through to the end, which
// echoes the arguments as JSON.
constexpr const char* kWpCli = R"PHP(<?php
$args = array_slice($argv, 1);
$log = getenv('VELNAR_TEST_WP_LOG');
if ($log) {
    file_put_contents($log, json_encode($args, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE) . "\n", FILE_APPEND);
}
$cmdlines = getenv('VELNAR_TEST_WP_CMDLINE_LOG');
if ($cmdlines) {
    $cmdline = explode("\0", rtrim(file_get_contents('/proc/self/cmdline'), "\0"));
    file_put_contents($cmdlines, json_encode($cmdline, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE) . "\n", FILE_APPEND);
}
$path = '.';
$words = array();
$options = array();
foreach ($args as $arg) {
    if (strncmp($arg, '--path=', 7) === 0) {
        $path = substr($arg, 7);
    } elseif (preg_match('/^--([^=]+)(=(.*))?$/s', $arg, $m)) {
        $options[$m[1]] = isset($m[2]) && $m[2] !== '' ? $m[3] : (isset($m[2]) ? '' : true);
    } else {
        $words[] = $arg;
    }
}
// As WP-CLI's --prompt does: each named option is asked for on standard output and its value read
// from standard input, a line each; an empty answer leaves the option unset.
if (isset($options['prompt'])) {
    $names = explode(',', $options['prompt']);
    unset($options['prompt']);
    foreach ($names as $i => $name) {
        echo ($i + 1) . '/' . count($names) . " [--$name=<$name>]: ";
        $answer = stream_get_line(STDIN, 0, PHP_EOL);
        if ($answer !== false && $answer !== '') {
            $options[$name] = $answer;
        }
    }
}
$command = ($words[0] ?? '') === 'search-replace' ? 'search-replace' : implode(' ', array_slice($words, 0, 2));
$fail = getenv('VELNAR_TEST_WP_FAIL');
if ($fail !== false && $fail !== '' && $fail === $command) {
    fwrite(STDERR, "Error: $command failed on demand\n");
    exit(1);
}
$config = $path . '/wp-config.php';
function constant_pattern($name) { return "/define\\(\\s*'" . preg_quote($name, '/') . "'\\s*,\\s*(.*?)\\s*\\);/"; }
switch ($command) {
    case 'config create':
        $text = "<?php\n";
        foreach (array('DB_NAME' => 'dbname', 'DB_USER' => 'dbuser', 'DB_PASSWORD' => 'dbpass', 'DB_HOST' => 'dbhost', 'WPLANG' => 'locale') as $name => $option) {
            $text .= "define( '$name', " . var_export((string) ($options[$option] ?? ''), true) . " );\n";
        }
        file_put_contents($config, $text);
        echo "Success: Generated 'wp-config.php' file.\n";
        exit(0);
    case 'config set':
        $text = (string) @file_get_contents($config);
        $value = isset($options['raw']) ? $words[3] : var_export($words[3], true);
        $line = "define( '" . $words[2] . "', " . $value . " );";
        $count = 0;
        $text = preg_replace_callback(constant_pattern($words[2]), function () use ($line) { return $line; }, $text, 1, $count);
        if ($count === 0) {
            $text .= $line . "\n";
        }
        file_put_contents($config, $text);
        echo "Success: Updated the constant '" . $words[2] . "'.\n";
        exit(0);
    case 'config get':
        if (!preg_match(constant_pattern($words[2]), (string) @file_get_contents($config), $m)) {
            fwrite(STDERR, "Error: The constant '" . $words[2] . "' is not defined in the 'wp-config.php' file.\n");
            exit(1);
        }
        echo trim($m[1], "'"), "\n";
        exit(0);
    case 'core install':
        require $config;
        list($host, $port) = explode(':', DB_HOST) + array(1 => 3306);
        $db = new mysqli($host, DB_USER, DB_PASSWORD, DB_NAME, (int) $port);
        $db->query('CREATE TABLE wp_options (option_name VARCHAR(191) PRIMARY KEY, option_value LONGTEXT)');
        $db->query("INSERT INTO wp_options VALUES ('siteurl', '" . $db->real_escape_string($options['url']) . "')");
        // Without a password WP-CLI makes one up and prints it.
        $password = $options['admin_password'] ?? '';
        if ($password === '') {
            $password = bin2hex(random_bytes(12));
            echo "Admin password: $password\n";
        }
        $db->query('CREATE TABLE wp_users (user_login VARCHAR(60) PRIMARY KEY, user_pass VARCHAR(255))');
        $db->query("INSERT INTO wp_users VALUES ('" . $db->real_escape_string($options['admin_user']) . "', '" . sha1($password) . "')");
        echo "Success: WordPress installed successfully.\n";
        exit(0);
    case 'search-replace':
        echo isset($options['dry-run']) ? "Success: 0 replacements to be made.\n" : "Success: Made 0 replacements.\n";
        exit(0);
}
echo json_encode($args, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE), "\n";
)PHP";

// Any VELNAR_TEST_ARTISAN_FAIL value that PHP treats as true, meaning non-empty and not "0", makes
// it exit 1 with a database-style error. Otherwise it prints the nothing-to-migrate line and exits
// 0.
constexpr const char* kArtisan = R"PHP(<?php
$log = getenv('VELNAR_TEST_ARTISAN_LOG');
if ($log) {
    file_put_contents($log, json_encode(array_slice($argv, 1)) . "\n", FILE_APPEND);
}
if (getenv('VELNAR_TEST_ARTISAN_FAIL')) {
    fwrite(STDERR, "SQLSTATE[HY000]: migration failed on demand\n");
    exit(1);
}
echo "INFO  Nothing to migrate.\n";
)PHP";

}  // namespace

// The paths start with the archive's top folder "wordpress/". wp-login.php requires wp-load.php,
// so loading the login page runs the must-use plug-ins' init handlers.
std::vector<std::pair<std::string, std::string>> wordpress_release_files() {
  return {
      {"wordpress/index.php", "<?php\necho \"stub wordpress\\n\";\n"},
      {"wordpress/wp-load.php", kWpLoad},
      {"wordpress/wp-login.php", "<?php\nrequire __DIR__ . '/wp-load.php';\necho \"stub login page\\n\";\n"},
      {"wordpress/wp-config-sample.php", "<?php\n// define( 'DB_NAME', 'database_name_here' );\n"},
      {"wordpress/wp-content/index.php", "<?php\n// Silence is golden.\n"},
  };
}

void write_wordpress_site(const fs::path& folder) {
  for (const auto& [name, content] : wordpress_release_files())
    write_file(folder / name.substr(std::string("wordpress/").size()), content);
}

std::string wp_cli_stand_in() {
  // In the returned script, config set quotes its value with var_export unless --raw is given; it
  // replaces the first matching define or appends a new one. config get prints the value with
  // surrounding single quotes trimmed. core install splits DB_HOST at ':' with 3306 as the default
  // port. When no admin_password is given, it generates one of 24 hex characters from 12 random
  // bytes and prints it.
  return kWpCli;
}

void write_laravel_package(const fs::path& folder, const fs::path& composer_home,
                           const std::string& env_example) {
  // The post-root-package-install script copies .env.example to .env only when .env does not
  // already exist.
  const nlohmann::ordered_json composer = {
      {"name", "laravel/laravel"},
      {"type", "project"},
      {"version", "11.0.0"},
      {"require", nlohmann::json::object()},
      {"scripts",
       {{"post-root-package-install",
         {"@php -r \"file_exists('.env') || copy('.env.example', '.env');\""}}}},
  };
  write_file(folder / "composer.json", composer.dump(2));
  // An empty env_example writes no .env.example at all.
  if (!env_example.empty()) write_file(folder / ".env.example", env_example);
  write_file(folder / "artisan", kArtisan);
  write_file(folder / "public" / "index.php", "<?php\necho 'laravel stand-in';\n");
  // Turns packagist.org off and adds a path repository at `folder` with symlinking disabled, so
  // Composer copies the package from disk rather than linking to it or downloading it.
  const nlohmann::ordered_json config = {
      {"repositories",
       {{{"packagist.org", false}},
        {{"type", "path"}, {"url", folder.string()}, {"options", {{"symlink", false}}}}}},
  };
  write_file(composer_home / "config.json", config.dump(2));
}

}  // namespace velnar::test
