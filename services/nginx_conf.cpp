#include "services/nginx_conf.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/path_text.hpp"
#include "app/paths.hpp"
#include "app/projects.hpp"
#include "app/text.hpp"
#include "platform/clip.hpp"
#include "services/config_template.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMainTemplate = R"tpl(# {header}
worker_processes  1;
error_log  "{logs}/nginx-error.log" warn;
{main_extra}
events {
    worker_connections  1024;
}

http {
    include       mime.types;
    default_type  application/octet-stream;
    # Windows'ta düzenleyicilerin dosyayı yerinde değiştirmesiyle eski içerik
    # sunulmasın diye kapalı.
    sendfile           off;
    keepalive_timeout  65;
    server_tokens      off;
    server_names_hash_bucket_size  128;
    client_max_body_size  128m;
    access_log  "{logs}/nginx-access.log";
{http_extra}
{upstreams}    server {
        listen       127.0.0.1:{http_port};
        server_name  localhost 127.0.0.1;
        root         "{welcome_root}";
        index        index.php index.html;
{phpmyadmin_block}
{localhost_location}
{leftovers}    }

    # Yerel kök site ve phpMyAdmin yalnızca localhost ve 127.0.0.1 adlarına yanıt verir; başka
    # bir adla gelen istek (127.0.0.1'e çözülen yabancı bir alan adı gibi) yanıtsız kapatılır.
    server {
        listen       127.0.0.1:{http_port} default_server;
        server_name  _;
        return       444;
    }

    # Proje sanal sunucuları.
    include sites/*.conf;
}
)tpl";

constexpr std::string_view kUpstreamTemplate = R"tpl(    upstream {upstream_name} {
{servers}    }

)tpl";

constexpr std::string_view kLocationTemplate = R"tpl(        location / {
            try_files $uri $uri/ /index.php?$query_string;
        }

        location ~ \.php$ {
            try_files      $uri =404;
            fastcgi_pass   {upstream};
            fastcgi_index  index.php;
            fastcgi_param  SCRIPT_FILENAME  $document_root$fastcgi_script_name;
{extra_params}            include        fastcgi_params;
            fastcgi_read_timeout  300;
        }

        location ~ /\.(?!well-known) {
            deny all;
        }
)tpl";

constexpr std::string_view kLocalRootParams =
    R"tpl(            # Varsayılan sayfa veritabanına bu portla bağlanır, projeleri bu dosyadan okur.
            fastcgi_param  VELNAR_DB_PORT   {db_port};
            fastcgi_param  VELNAR_INFO      "{info_file}";
)tpl";

constexpr std::string_view kPhpMyAdminBlock = R"tpl(
        # phpMyAdmin: yalnızca bu bilgisayardan erişilir.
        location = /phpmyadmin {
            return 301 /phpmyadmin/;
        }
        location ^~ /phpmyadmin/ {
            root   "{apps_dir}";
            index  index.php;
{leftovers}            location ~ \.php$ {
                try_files      $uri =404;
                fastcgi_pass   {upstream};
                fastcgi_param  SCRIPT_FILENAME  $document_root$fastcgi_script_name;
                include        fastcgi_params;
                fastcgi_read_timeout  300;
            }
        }
)tpl";

// The file writer leaves "<file>.bak" (the previous text) and, when it is interrupted,
// "<file>.velnar-tmp-<hex>" beside the files it writes (earlier versions: "<file>.tmp-<hex>", and
// "index.php.tmp" for the welcome page) until the next write of that file.
// Beside phpMyAdmin's configuration they hold the blowfish secret and the database password, so
// neither the local root site nor phpMyAdmin ever serves them. {indent} is the block's depth.
constexpr std::string_view kLeftoversBlock =
    R"tpl({indent}# Yedek ve yarım kalmış geçici dosyalar gizli değer taşıyabilir; sunulmaz.
{indent}location ~ \.(bak|tmp(-[0-9a-f]+)?|velnar-tmp-[0-9a-f]+)$ {
{indent}    deny all;
{indent}}
)tpl";

constexpr std::string_view kSiteTemplate = R"tpl(# {header}
# Proje: {name}
server {
        listen       127.0.0.1:{http_port};
        server_name  {domain};
{site_body})tpl";

// The TLS server follows the plain one in the same file.
constexpr std::string_view kTlsTemplate = R"tpl(
server {
        listen       127.0.0.1:{https_port} ssl;
        server_name  {domain};
        ssl_certificate      "{certificate}";
        ssl_certificate_key  "{key}";
        ssl_protocols        TLSv1.2 TLSv1.3;
{site_body})tpl";

// The rest of both servers of a site.
constexpr std::string_view kSiteBody = R"tpl(        root         "{web_root}";
        index        index.php index.html;
        access_log   "{site_logs}/{name}-access.log";
        error_log    "{error_log}" warn;

{location}}
)tpl";

// What the Linux servers need beyond the Windows form: nginx stays in the foreground under the
// supervisor with its pid file and temporary folders under its own prefix (the packaged defaults
// point into /run and /var/lib), and, started by root, keeps its workers as root.
std::string main_extra(const ConfigTarget& target) {
  if (target.os != platform::Target::Linux) return {};
  std::string text;
  if (target.as_root) text += "user root;\n";
  text += "pid logs/nginx.pid;\n";
  text += "daemon off;\n";
  return text;
}

std::string http_extra(const ConfigTarget& target, const std::string& temp_dir) {
  if (target.os != platform::Target::Linux) return {};
  std::string text;
  for (std::string_view kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    text +=
        fmt::format("    {:<23}\"{}/{}\";\n", fmt::format("{}_temp_path", kind), temp_dir, kind);
  }
  return text;
}

// How a value is written into an nginx file.
enum class ValueForm {
  Quoted,  // inside double quotes (paths)
  Token,   // a bare word (the upstream's name)
};

std::string shown(std::string_view value) {
  std::string out;
  for (unsigned char c : platform::clip_text(value)) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Status check_value(std::string_view what, std::string_view value, ValueForm form,
                   platform::Target os) {
  // '$' would be read as a variable, a quote or ';' or a brace or a line break could end the
  // directive and start another one. Inside quotes nginx reads a backslash as an escape; the
  // Windows form has none left (they became slashes), and a Linux path that holds one is refused
  // rather than written as another path.
  std::string_view refused = os == platform::Target::Windows ? "\"$;{}" : "\"$;{}\\";
  if (form != ValueForm::Quoted) refused = "\"$;{}#'\\ ";
  bool bad = value.find_first_of(refused) != std::string_view::npos;
  for (unsigned char c : value)
    bad = bad || c < 0x20 || c == 0x7f;
  if (bad) {
    return fail(AppError::invalid_input(
        fmt::format("{} nginx yapılandırmasına yazılamaz, izin verilmeyen karakter içeriyor: {}",
                    what, shown(value))));
  }
  return ok();
}

Result<std::string> quoted_path(std::string_view what, const fs::path& path, platform::Target os) {
  std::string text = to_forward_slashes(path, os);
  TRY(check_value(what, text, ValueForm::Quoted, os));
  return text;
}

// A project's name names its site file and its logs, and with its domain stands bare in
// server_name, where nginx reads "~..." as a regular expression and "*" or a leading "." as a
// wildcard: either would take requests meant for other names. A name starting with a dot would
// not even be included by sites/*.conf.
Status check_host_name(std::string_view what, std::string_view value) {
  if (is_plain_host_name(value)) return ok();
  return fail(AppError::invalid_input(fmt::format(
      "{} düz bir alan adı değil (noktayla ayrılmış harf, rakam ve tire parçaları; parça tireyle "
      "başlayıp bitemez): {}",
      what, shown(value))));
}

bool is_absolute_for(const std::string& text, platform::Target os) {
  if (os == platform::Target::Linux) return text.starts_with('/');
  const auto sep = [](char c) { return c == '/' || c == '\\'; };
  const bool drive = text.size() >= 3 &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':' && sep(text[2]);
  return drive || (text.size() >= 2 && sep(text[0]) && sep(text[1]));
}

// nginx would read a relative root against its own prefix; the project means its own folder.
Result<std::string> web_root_text(const fs::path& web_root, const ConfigTarget& target) {
  fs::path resolved = web_root;
  if (!is_absolute_for(web_root.string(), target.os)) {
    std::error_code ec;
    resolved = fs::absolute(web_root, ec);
    if (ec) return fail(AppError::io(ec, web_root));
  }
  return quoted_path("web kökü", resolved, target.os);
}

// The home folder's paths that nginx.conf quotes.
struct MainPaths {
  std::string logs, welcome_root, info_file, apps_dir, temp_dir;
};

Result<MainPaths> main_paths(const Paths& paths, const ConfigTarget& target) {
  MainPaths out;
  out.logs = TRY(quoted_path("günlük klasörü", paths.logs, target.os));
  out.welcome_root = TRY(quoted_path("ev klasörü", welcome_site_dir(paths.home), target.os));
  out.info_file = TRY(quoted_path("ev klasörü", paths.etc / "localhost.json", target.os));
  out.apps_dir = TRY(quoted_path("ev klasörü", paths.home / "apps", target.os));
  out.temp_dir = TRY(quoted_path("ev klasörü", paths.etc / "nginx" / "temp", target.os));
  return out;
}

// A site's checked values: its quoted web root, log folder and error log.
struct SiteValues {
  std::string web_root, site_logs, error_log;
};

Result<SiteValues> site_values(const Paths& paths, const SiteConfig& site,
                               const ConfigTarget& target) {
  TRY(check_host_name("proje adı", site.name));
  TRY(check_host_name("alan adı", site.domain));
  TRY(check_value("PHP bağlantısı", site.upstream, ValueForm::Token, target.os));
  SiteValues out;
  out.web_root = TRY(web_root_text(site.web_root, target));
  out.site_logs = TRY(quoted_path("günlük klasörü", paths.logs / "sites", target.os));
  out.error_log =
      TRY(quoted_path("günlük klasörü", site_error_log_path(paths.logs, site.name), target.os));
  return out;
}

std::string location_block(std::string_view upstream, std::string extra_params) {
  return fill_template(kLocationTemplate, {{"upstream", std::string(upstream)},
                                           {"extra_params", std::move(extra_params)}});
}

}  // namespace

bool is_plain_host_name(std::string_view text) {
  if (text.empty() || text.size() > kMaxHostName) return false;
  for (std::string_view label : split_text(text, '.')) {
    if (label.empty() || label.size() > kMaxHostLabel || label.front() == '-' ||
        label.back() == '-') {
      return false;
    }
    const bool plain = std::all_of(label.begin(), label.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!plain) return false;
  }
  return true;
}

Status check_web_root(const fs::path& web_root, const ConfigTarget& target) {
  TRY(web_root_text(web_root, target));
  return ok();
}

Status check_nginx_values(const Paths& paths, std::span<const SiteConfig> sites,
                          const ConfigTarget& target) {
  TRY(main_paths(paths, target));
  for (const SiteConfig& site : sites)
    TRY(site_values(paths, site, target));
  return ok();
}

Result<std::string> render_nginx_conf(const Paths& paths, const ServerConfig& config,
                                      const ConfigTarget& target) {
  const MainPaths quoted = TRY(main_paths(paths, target));
  const std::string& logs = quoted.logs;
  const std::string& welcome_root = quoted.welcome_root;
  const std::string& info_file = quoted.info_file;
  const std::string& apps_dir = quoted.apps_dir;
  const std::string& temp_dir = quoted.temp_dir;

  std::string upstreams;
  for (const PhpPool& pool : config.pools) {
    std::string servers;
    for (std::uint16_t port : pool.ports)
      servers += fmt::format("        server 127.0.0.1:{};\n", port);
    upstreams += fill_template(
        kUpstreamTemplate,
        {{"upstream_name", upstream_name(pool.php.version)}, {"servers", std::move(servers)}});
  }

  const std::string active_upstream = upstream_name(config.active_runtime.version);
  const std::string extra_params = fill_template(
      kLocalRootParams, {{"db_port", std::to_string(config.db_port)}, {"info_file", info_file}});
  const auto leftovers = [](std::size_t depth) {
    return fill_template(kLeftoversBlock, {{"indent", std::string(depth, ' ')}});
  };
  std::string phpmyadmin_block;
  if (config.secret) {
    phpmyadmin_block = fill_template(
        kPhpMyAdminBlock,
        {{"apps_dir", apps_dir}, {"upstream", active_upstream}, {"leftovers", leftovers(12)}});
  }

  return fill_template(kMainTemplate,
                       {
                           {"header", std::string(generated_header())},
                           {"logs", logs},
                           {"main_extra", main_extra(target)},
                           {"http_extra", http_extra(target, temp_dir)},
                           {"upstreams", std::move(upstreams)},
                           {"http_port", std::to_string(config.http_port)},
                           {"welcome_root", welcome_root},
                           {"phpmyadmin_block", std::move(phpmyadmin_block)},
                           {"localhost_location", location_block(active_upstream, extra_params)},
                           {"leftovers", leftovers(8)},
                       });
}

Result<std::string> render_site_conf(const Paths& paths, const SiteConfig& site,
                                     std::uint16_t http_port, std::uint16_t https_port,
                                     const ConfigTarget& target) {
  const auto [web_root, site_logs, error_log] = TRY(site_values(paths, site, target));
  const std::string body =
      fill_template(kSiteBody, {{"web_root", web_root},
                                {"site_logs", site_logs},
                                {"error_log", error_log},
                                {"name", site.name},
                                {"location", location_block(site.upstream, {})}});

  Placeholders values = {
      {"header", std::string(generated_header())},
      {"name", site.name},
      {"http_port", std::to_string(http_port)},
      {"https_port", std::to_string(https_port)},
      {"domain", site.domain},
      {"site_body", body},
  };
  std::string text = fill_template(kSiteTemplate, values);
  if (site.certificate) {
    values.emplace_back("certificate", TRY(quoted_path("sertifika yolu",
                                                       site.certificate->certificate, target.os)));
    values.emplace_back("key",
                        TRY(quoted_path("sertifika yolu", site.certificate->key, target.os)));
    text += fill_template(kTlsTemplate, values);
  }
  return text;
}

}  // namespace velnar
