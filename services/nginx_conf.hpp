#pragma once
// nginx's main file (the PHP upstreams and the local root site) and one site file per project.
//
// Every value written into these files comes from paths and project rows; none of them may change
// what the file says. A value holding a quote, '$' (an nginx variable), ';', a brace or a control
// character is refused with InvalidInput instead of being written.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "app/paths.hpp"
#include "services/config.hpp"

namespace velnar {

[[nodiscard]] Result<std::string> render_nginx_conf(const Paths& paths, const ServerConfig& config,
                                                    const ConfigTarget& target);

[[nodiscard]] Result<std::string> render_site_conf(const Paths& paths, const SiteConfig& site,
                                                   std::uint16_t http_port,
                                                   std::uint16_t https_port,
                                                   const ConfigTarget& target);

}  // namespace velnar
