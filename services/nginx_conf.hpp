#pragma once
// nginx's main file (the PHP upstreams and the local root site) and one site file per project.
//
// Every value written into these files comes from paths and project rows; none of them may change
// what the file says. A path holding a quote, '$' (an nginx variable), ';', a brace, a control
// character or (on Linux) a backslash is refused with InvalidInput instead of being written, and
// so is a project name or domain that is not a plain host name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "services/config.hpp"

namespace velnar {

inline constexpr std::size_t kMaxHostName = 253;
inline constexpr std::size_t kMaxHostLabel = 63;

// Labels of 1 to 63 ASCII letters, digits and hyphens, none starting or ending with a hyphen,
// joined by single dots, 253 characters at most: no "~" (nginx's regular expressions), "*" or
// leading "." (its wildcards), nothing else nginx reads as a pattern.
bool is_plain_host_name(std::string_view text);

// What the writer would refuse in nginx.conf, checked without writing anything: the home folder's
// paths. A refusal here leaves nothing that could be served.
[[nodiscard]] Status check_main_values(const Paths& paths, const ConfigTarget& target);

// What the writer would refuse in this site's file, checked without writing anything: its name,
// domain, upstream, web root and log paths. Certificate paths are not looked at (they are made
// from the home folder and the domain).
[[nodiscard]] Status check_site_values(const Paths& paths, const SiteConfig& site,
                                       const ConfigTarget& target);

// Whether the writer would take this folder as a site's web root (made absolute against the
// working folder, as the writer does). For a change that must be refused before it is stored: a
// stored root the writer refuses would fail every later regeneration, for every project.
[[nodiscard]] Status check_web_root(const std::filesystem::path& web_root,
                                    const ConfigTarget& target);

[[nodiscard]] Result<std::string> render_nginx_conf(const Paths& paths, const ServerConfig& config,
                                                    const ConfigTarget& target);

[[nodiscard]] Result<std::string> render_site_conf(const Paths& paths, const SiteConfig& site,
                                                   std::uint16_t http_port,
                                                   std::uint16_t https_port,
                                                   const ConfigTarget& target);

}  // namespace velnar
