#pragma once
// The local root site's files: phpMyAdmin's configuration (automatic root login to the local
// MariaDB), etc/localhost.json (ports and projects for the welcome page) and the welcome page.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "services/config.hpp"

namespace velnar {

// `password` is MariaDB's root password (empty by default).
std::string phpmyadmin_config_text(const std::filesystem::path& home, std::uint16_t db_port,
                                   std::string_view secret, std::string_view password = {},
                                   platform::Target target = platform::kTarget);

std::string localhost_json(const ServerConfig& config);

// The built-in welcome page (a PHP page in Turkish and English), compiled in from
// services/welcome_page.php.
std::string_view welcome_page_text();

// Writes the welcome page when index.php is missing or still an earlier default page; a page the
// user edited is never touched.
[[nodiscard]] Status write_welcome_page(const std::filesystem::path& index_php);
// The same with the page and the digests of the earlier default pages given.
[[nodiscard]] Status write_welcome_page(const std::filesystem::path& index_php,
                                        std::string_view page,
                                        std::span<const std::string_view> earlier_digests);

}  // namespace velnar
