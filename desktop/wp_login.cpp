/*
 * Sets up one-click administrator login for projects of the WordPress kind. wp_login_blocking
 * loads the project under the database lock and checks its kind and its wp-content folder. It then
 * writes the plug-in, then the hash of a fresh token, and only then opens the browser at the login
 * address carrying the raw token.
 */
#include "desktop/wp_login.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "app/path_text.hpp"
#include "app/projects.hpp"
#include "app/service_rows.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "platform/bytes.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

// 24 random bytes make a 48-character hex token. The file holds its 64-character SHA-256 hex,
// which passes the plug-in's 32-character minimum for the stored value.
constexpr std::size_t kTokenBytes = 24;
// A runtime format string, filled with the required kind's name.
constexpr std::string_view kKindMessage = "bu işlem yalnızca {} projelerinde kullanılabilir";

// The plug-in acts only on requests carrying velnar_login. It accepts a token file 0 to 120 s old
// by modification time, logs in the administrator with the lowest ID with a persistent auth
// cookie, and redirects to the administration page.
constexpr std::string_view kPlugin = R"PHP(<?php
/**
 * Plugin Name: Velnar tek tıkla giriş
 * Description: Velnar'nın yerel geliştirme için oluşturduğu tek kullanımlık giriş bağlantısını işler. Bağlantı 2 dakika geçerlidir ve bir kez kullanılabilir.
 */

if (!defined('ABSPATH')) {
    exit;
}

add_action('init', function () {
    $param = isset($_GET['velnar_login']) && is_string($_GET['velnar_login']) ? $_GET['velnar_login'] : '';
    if ($param === '') {
        return;
    }
    $file = WP_CONTENT_DIR . '/velnar-login.token';
    clearstatcache(true, $file);
    if (!is_file($file) || is_link($file)) {
        return;
    }
    $age = time() - (int) @filemtime($file);
    $stored = trim((string) @file_get_contents($file));
    // Consumed by the first request that names a token, whether it matches or not.
    @unlink($file);
    // A file dated ahead of the clock is no fresher than an old one: it would never expire.
    if ($age < 0 || $age > 120 || strlen($stored) < 32) {
        return;
    }
    // The file holds the token's SHA-256, never the token itself.
    if (!hash_equals($stored, hash('sha256', $param))) {
        return;
    }
    $users = get_users(array('role' => 'administrator', 'orderby' => 'ID', 'order' => 'ASC', 'number' => 1));
    if (empty($users)) {
        return;
    }
    $user = $users[0];
    wp_set_current_user($user->ID);
    wp_set_auth_cookie($user->ID, true, is_ssl());
    wp_safe_redirect(admin_url());
    exit;
});
)PHP";

Status write_wp_file(const fs::path& path, std::string_view text) {
  // No backup: a copy of an older token must not stay in the served folder.
  return write_if_changed(path, text, WriteSpec{.backup_suffix = ""});
}

}  // namespace

std::string_view wp_login_plugin() {
  return kPlugin;
}

std::string wp_login_address(std::string_view project_url, std::string_view token) {
  while (project_url.ends_with('/'))
    project_url.remove_suffix(1);
  return fmt::format("{}/wp-login.php?velnar_login={}", project_url, token);
}

Status wp_login_blocking(AppState& state, const platform::AppHandle& app, std::int64_t id) {
  // The database lock is held only inside the lambda, so it is released before any file is written
  // or the browser opened.
  const Project project = TRY([&]() -> Result<Project> {
    auto db = TRY(db_lock(state));
    return load_project(*db, id);
  }());
  const std::string url = project_site_url(state, project);
  if (project.kind != ProjectKind::Wordpress) {
    return fail(AppError::invalid_input(fmt::format(fmt::runtime(kKindMessage), "wordpress")));
  }
  const fs::path content = project.root_path / "wp-content";
  std::error_code ec;
  // A missing wp-content fails as not found and nothing is created; only mu-plugins may be created
  // inside an existing wp-content.
  if (!fs::is_directory(content, ec)) return fail(AppError::not_found(path_text(content)));
  fs::create_directories(content / "mu-plugins", ec);
  if (ec) return fail(AppError::io(ec, content / "mu-plugins"));
  // The plug-in is written on every login, so a removed or edited copy is put back.
  TRY(write_wp_file(content / "mu-plugins" / "velnar-login.php", kPlugin));
  const std::string token = random_hex(kTokenBytes);
  // Each call makes a new token and overwrites any earlier hash, so only the most recently opened
  // link can log in.
  TRY(write_wp_file(content / "velnar-login.token", platform::sha256_hex(token)));
  if (auto opened = app.open_url(wp_login_address(url, token)); !opened) {
    return fail(AppError::internal(opened.error().message));
  }
  return ok();
}

}  // namespace velnar
