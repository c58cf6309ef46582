#pragma once
// Stand-ins for the outside programs project creation drives, as small real files: a WordPress
// release shaped like the real one (its wp-load.php a stub of the WordPress functions the login
// plug-in calls, which records the login cookie call), a WP-CLI that writes and reads wp-config.php
// and creates wp_options with mysqli, and a laravel/laravel package for Composer's path
// repository whose artisan records its arguments.
//
// The stand-ins read these variables: VELNAR_TEST_WP_LOG (a file; WP-CLI appends its arguments
// as one JSON array a line), VELNAR_TEST_WP_CMDLINE_LOG (likewise its whole command line, as any
// account reads it in /proc), VELNAR_TEST_WP_FAIL (WP-CLI fails the command whose first two words
// it names, "core install" say), VELNAR_TEST_ARTISAN_LOG and VELNAR_TEST_ARTISAN_FAIL (any value).
// WP-CLI answers --prompt=<names> from standard input as the real one does, and its core install
// keeps the administrator (wp_users: user_login, user_pass as the password's SHA-1).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velnar::test {

// (path inside the release, content): "wordpress/wp-load.php", ...
std::vector<std::pair<std::string, std::string>> wordpress_release_files();

// The release's files written into `folder` without the top "wordpress/".
void write_wordpress_site(const std::filesystem::path& folder);

// A plain PHP file standing in for wp-cli.phar.
std::string wp_cli_stand_in();

// A laravel/laravel 11.0.0 package in `folder` (composer.json, .env.example with `env_example`
// when given, artisan, public/index.php), and the Composer configuration in `composer_home` that
// turns packagist off and serves the package from that folder.
void write_laravel_package(const std::filesystem::path& folder,
                           const std::filesystem::path& composer_home,
                           const std::string& env_example);

}  // namespace velnar::test
