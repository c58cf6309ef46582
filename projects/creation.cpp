#include "projects/creation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "app/path_text.hpp"
#include "app/service_rows.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "components/digest.hpp"
#include "components/download.hpp"
#include "components/extract.hpp"
#include "components/runtimes.hpp"
#include "platform/bytes.hpp"
#include "projects/folder_inspection.hpp"
#include "projects/project_views.hpp"
#include "services/config.hpp"
#include "services/mariadb.hpp"
#include "services/nginx_conf.hpp"
#include "services/operations.hpp"
#include "services/ports.hpp"
#include "tools/databases.hpp"
#include "tools/mariadb_access.hpp"
#include "tools/project_tools.hpp"

namespace velnar {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 6> kCreateRequestFields = {
    "name", "template", "https", "parent", "phpVersion", "locale"};

// Lines and messages.
constexpr std::string_view kDuplicateName = "'{}' adında bir proje zaten var";
constexpr std::string_view kNotEmpty = "klasör boş değil: {}";
constexpr std::string_view kRelativeParent = "üst klasör tam bir yol olmalı: {}";
constexpr std::string_view kFailedLine = "✖ {}";
constexpr std::string_view kWarningLine = "⚠ {}";
constexpr std::string_view kPreparingSite = "▸ Yerel adres ve sanal sunucu hazırlanıyor";
constexpr std::string_view kReady = "✔ Hazır";
constexpr std::string_view kStartingMariadb = "▸ MariaDB başlatılıyor";
constexpr std::string_view kCreatingDatabase = "▸ Veritabanı oluşturuluyor";
constexpr std::string_view kIndexWritten = "▸ index.php oluşturuldu";
constexpr std::string_view kInstallingLaravel =
    "▸ Laravel kuruluyor (Composer paketleri indiriliyor, birkaç dakika sürebilir)";
constexpr std::string_view kComposerRetry =
    "⚠ Composer geçici dosyaları yazamadı (çoğunlukla virüs taraması). Yeniden deneniyor…";
constexpr std::string_view kEnvUpdated = "▸ .env güncellendi (MariaDB)";
constexpr std::string_view kDownloadingWordpress = "▸ WordPress indiriliyor";
constexpr std::string_view kWordpressOffer = "WordPress {} ({})";
constexpr std::string_view kSha1Verified = "SHA-1 doğrulandı";
constexpr std::string_view kInstallingWordpress = "▸ WordPress kuruluyor";
constexpr std::string_view kAlreadyInstalled =
    "⚠ Veritabanında WordPress zaten kurulu; yönetici parolası değiştirilmedi";
constexpr std::string_view kBadLocale = "geçersiz dil kodu";
constexpr std::string_view kUnreadableOffers = "WordPress sürüm bilgisi okunamadı: {}";
constexpr std::string_view kNoOffer = "WordPress sürüm bilgisinde indirme adresi yok";
constexpr std::string_view kUnexpectedPackage = "beklenmeyen WordPress paketi: {} {}";
constexpr std::string_view kUnreadableSha1 = "WordPress SHA-1 değeri okunamadı";
constexpr std::string_view kBadArchive = "WordPress arşivi beklenen yapıda değil";
constexpr std::string_view kNoRandom = "işletim sistemi rastgele sayı üretemedi";
constexpr std::string_view kPermissionDenied = "Permission denied";

constexpr std::string_view kDefaultLocale = "tr_TR";
constexpr std::string_view kFallbackLocale = "en_US";
constexpr std::string_view kAdminUser = "admin";

// The WordPress project's own services: the core version check and the release archives.
constexpr std::string_view kVersionCheckHost = "https://api.wordpress.org";
constexpr std::string_view kReleaseHost = "https://downloads.wordpress.org";
constexpr std::string_view kVersionCheckPath = "/core/version-check/1.7/?locale=";
constexpr std::string_view kReleasePath = "/release/";

constexpr std::uint64_t kMaxTextBody = 10 * 1024 * 1024;
constexpr std::size_t kWriteBuffer = 8 * 1024;

constexpr std::chrono::seconds kComposerLimit{1200};
constexpr std::chrono::seconds kToolLimit{600};

constexpr std::string_view kBlankPage = R"(<?php
// __NAME__ — Velnar ile oluşturuldu.
?>
<!doctype html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>__NAME__</title>
<style>body{font:16px/1.6 "Segoe UI",system-ui,sans-serif;margin:64px auto;max-width:640px;padding:0 20px;color:#0b1b3f}code{background:#eef3fb;padding:2px 6px;border-radius:6px}</style>
</head>
<body>
<h1>__NAME__.test hazır</h1>
<p>Bu dosyayı düzenleyerek başlayın: <code><?= htmlspecialchars(__FILE__) ?></code></p>
<p>PHP <?= PHP_VERSION ?></p>
</body>
</html>
)";

// The hosts WordPress is fetched from. A test build may point both at one loopback server.
std::string version_check_host() {
#ifdef VELNAR_TEST_BUILD
  if (const char* base = std::getenv("VELNAR_TEST_WORDPRESS_BASE"); base && *base) return base;
#endif
  return std::string(kVersionCheckHost);
}
std::string release_host() {
#ifdef VELNAR_TEST_BUILD
  if (const char* base = std::getenv("VELNAR_TEST_WORDPRESS_BASE"); base && *base) return base;
#endif
  return std::string(kReleaseHost);
}

DownloadLimits wordpress_limits() {
  DownloadLimits limits;
  limits.https_only = true;
#ifdef VELNAR_TEST_BUILD
  // The test release server's certificate comes from an authority of the test's own.
  if (const char* ca = std::getenv("VELNAR_TEST_CA_FILE"); ca && *ca) limits.ca_file = ca;
#endif
  return limits;
}

// Names being created in this process: a second creation of one name fails at the duplicate
// check while the first runs, so that no rollback ever removes another run's folder.
class NameClaim {
 public:
  static std::optional<NameClaim> take(const std::string& name) {
    std::lock_guard lock(mutex());
    if (!names().insert(name).second) return std::nullopt;
    return NameClaim(name);
  }
  NameClaim(NameClaim&& other) noexcept : m_name(std::exchange(other.m_name, {})) {}
  NameClaim& operator=(NameClaim&&) = delete;
  ~NameClaim() {
    if (!m_name) return;
    std::lock_guard lock(mutex());
    names().erase(*m_name);
  }

 private:
  explicit NameClaim(std::string name) : m_name(std::move(name)) {}
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<std::string>& names() {
    static std::set<std::string> n;
    return n;
  }
  std::optional<std::string> m_name;
};

// One lock around the download cache: two creations needing the same archive never extract a
// file the other is still writing.
std::mutex& archive_cache_mutex() {
  static std::mutex m;
  return m;
}

struct ScaffoldContext {
  const CreateRequest& request;
  fs::path target;
  fs::path base;
  const LineSink& sink;
  AppState& state;
  std::optional<std::string> database;
  bool& database_created;
  const InstalledComponent& php;
};

struct ScaffoldOutcome {
  std::optional<std::string> admin_user;
  std::optional<std::string> admin_password;
};

void send(const ScaffoldContext& context, std::string_view line) {
  context.sink(line);
}

// Whether the path's metadata can be read (links followed).
bool path_present(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

Status ensure_mariadb_started(AppState& state, const LineSink& sink) {
  if (auto port = service_port(state, ServiceId::Mariadb); port && port_held_by_app(state, *port)) {
    return ok();
  }
  sink(kStartingMariadb);
  return run_service_action(state, ServiceTarget::Mariadb, ServiceAction::Start);
}

// The names SHOW DATABASES lists, trimmed.
Result<std::set<std::string>> database_names(AppState& state) {
  const CapturedOutput shown = TRY(run_sql(state, kShowDatabasesSql));
  std::set<std::string> names;
  std::string_view rest = shown.out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim_unicode_space(rest.substr(0, end));
    if (!line.empty()) names.emplace(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return names;
}

// Creates the project's database; marks it as this run's only when the server did not list it
// before, so a rollback never drops a database that held data of its own.
Status create_project_database(ScaffoldContext& context) {
  send(context, kCreatingDatabase);
  const std::string& name = *context.database;
  const auto before = TRY(database_names(context.state));
  TRY(create_database_sql(context.state, name));
  if (!before.contains(name)) context.database_created = true;
  return ok();
}

Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec, folder));
  return ok();
}

// A file of the user's project: written whole, with no backup beside it.
Status write_project_file(const fs::path& path, std::string_view text, FileMode mode) {
  return write_if_changed(path, text, WriteSpec{.mode = mode, .backup_suffix = ""});
}

Result<ScaffoldOutcome> scaffold_blank(ScaffoldContext& context) {
  TRY(make_folder(context.target));
  TRY(write_project_file(context.target / "index.php", blank_page_text(context.request.name),
                         FileMode::Normal));
  send(context, kIndexWritten);
  return ScaffoldOutcome{};
}

// The .env as the skeleton left it: a missing file is empty, but one that is there and cannot be
// read is an error, never silently replaced by seven lines.
Result<std::string> read_env_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return std::string();
  auto text = read_text_file(path);
  if (!text) return fail(std::move(text).error());
  if (!is_valid_utf8(*text)) {
    return fail(AppError::io_text(fmt::format("{}: UTF-8 değil", path_text(path))));
  }
  return std::move(*text);
}

Result<ScaffoldOutcome> scaffold_laravel(ScaffoldContext& context) {
  TRY(make_folder(context.base));
  send(context, kInstallingLaravel);
  const auto installed = list_installed_components(context.state.paths.bin);
  const InstalledComponent* node = nullptr;
  for (const InstalledComponent& component : installed) {
    if (component.kind == RuntimeKind::Node) {
      node = &component;
      break;
    }
  }
  ToolCommand composer =
      TRY(composer_command(context.state.paths, context.php, node, context.base));
  composer = with_args(std::move(composer), {"create-project", "laravel/laravel",
                                             context.request.name, "--prefer-dist",
                                             "--no-progress"});
  if (auto first = run_with_sink(composer, kComposerLimit, context.sink); !first) {
    if (first.error().message().find(kPermissionDenied) == std::string::npos) {
      return fail(std::move(first).error());
    }
    send(context, kComposerRetry);
    std::error_code ignored;
    fs::remove_all(context.target, ignored);
    TRY(run_with_sink(composer, kComposerLimit, context.sink));
  }

  TRY(create_project_database(context));
  const fs::path env_path = context.target / ".env";
  std::string env = TRY(read_env_file(env_path));
  const std::uint16_t port = TRY(service_port(context.state, ServiceId::Mariadb));
  const std::string url =
      TRY(new_project_url(context.state, context.request.name, context.request.https));
  const std::string password = mariadb_root_password(context.state);
  const std::pair<std::string_view, std::string> settings[] = {
      {"APP_URL", url},
      {"DB_CONNECTION", "mariadb"},
      {"DB_HOST", "127.0.0.1"},
      {"DB_PORT", std::to_string(port)},
      {"DB_DATABASE", *context.database},
      {"DB_USERNAME", "root"},
      {"DB_PASSWORD", password},
  };
  for (const auto& [key, value] : settings)
    env = set_env_value(env, key, value);
  TRY(write_project_file(env_path, env, password.empty() ? FileMode::Normal : FileMode::Private));
  send(context, kEnvUpdated);

  const ToolCommand migrate = with_args(
      artisan_command(context.state.paths, context.php, nullptr, context.target),
      {"migrate", "--force"});
  TRY(run_with_sink(migrate, kToolLimit, context.sink));
  return ScaffoldOutcome{};
}

class TextSink final : public DownloadSink {
 public:
  Status begin(std::optional<std::uint64_t>) override {
    m_text.clear();
    return ok();
  }
  Status write(const char* data, std::size_t size) override {
    m_text.append(data, size);
    return ok();
  }
  std::string take() { return std::move(m_text); }

 private:
  std::string m_text;
};

Result<std::string> http_get_text(const std::string& url) {
  TextSink sink;
  DownloadLimits limits = wordpress_limits();
  limits.max_body = kMaxTextBody;
  TRY(http_download(url, sink, limits));
  std::string text = sink.take();
  if (!is_valid_utf8(text)) {
    return fail(AppError::download(fmt::format("{}: yanıt UTF-8 değil", url)));
  }
  return text;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Streams the archive through SHA-1 into the ".part" file, 8 KiB at a time to the disk.
class ArchiveSink final : public DownloadSink {
 public:
  explicit ArchiveSink(fs::path part) : m_part(std::move(part)) {}

  Status begin(std::optional<std::uint64_t>) override {
    m_file.reset(std::fopen(m_part.c_str(), "wbe"));
    if (!m_file) return fail(AppError::io_errno(errno, m_part));
    if (std::setvbuf(m_file.get(), nullptr, _IOFBF, kWriteBuffer) != 0) {
      return fail(AppError::io_errno(errno, m_part));
    }
    return ok();
  }
  Status write(const char* data, std::size_t size) override {
    m_sha.update(std::string_view(data, size));
    if (std::fwrite(data, 1, size, m_file.get()) != size) {
      return fail(AppError::io_errno(errno, m_part));
    }
    return ok();
  }
  // Flushes and closes the file; the sum of what came.
  Result<std::string> finish() {
    if (!m_file) return fail(AppError::io_text(fmt::format("{}: boş yanıt", path_text(m_part))));
    std::FILE* file = m_file.release();
    const bool flushed = std::fflush(file) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) return fail(AppError::io_errno(flushed ? errno : flush_errno, m_part));
    return platform::hex(m_sha.finish());
  }

 private:
  fs::path m_part;
  std::unique_ptr<std::FILE, FileCloser> m_file;
  platform::Sha1 m_sha;
};

Status fetch_wordpress_archive(const std::string& url, const std::string& expected,
                               const fs::path& cache) {
  std::error_code ec;
  if (fs::is_regular_file(cache, ec)) {
    if (TRY(sha1_file_hex(cache)) == expected) return ok();
  }
  fs::path part = cache;
  part += ".part";
  ArchiveSink sink(part);
  TRY(http_download(url, sink, wordpress_limits()));
  const std::string actual = TRY(sink.finish());
  if (actual != expected) {
    fs::remove(part, ec);
    return fail(AppError::checksum(url, expected, actual));
  }
  fs::rename(part, cache, ec);
  if (ec) return fail(AppError::io(ec, cache));
  return ok();
}

Status extract_wordpress(const fs::path& archive, const fs::path& folder) {
  std::error_code ec;
  if (path_present(folder)) {
    fs::directory_iterator entries(folder, ec);
    if (ec) return fail(AppError::io(ec, folder));
    if (entries != fs::directory_iterator()) {
      return fail(AppError::invalid_input(fmt::format(fmt::runtime(kNotEmpty), path_text(folder))));
    }
    fs::remove(folder, ec);
    if (ec) return fail(AppError::io(ec, folder));
  }
  TRY(make_folder(folder.parent_path()));
  std::error_code size_ec;
  const auto size = fs::file_size(archive, size_ec);
  TRY(extract_zip(archive, folder, extraction_cap(size_ec ? 0 : size)));
  if (!fs::is_regular_file(folder / "wp-load.php", ec)) {
    return fail(AppError::internal(std::string(kBadArchive)));
  }
  return ok();
}

// Whether the database already holds a WordPress site: `core install` would then leave it as it
// is and exit 0, and the password we made up would not be the administrator's.
Result<bool> wordpress_installed(AppState& state, const std::string& database) {
  const CapturedOutput shown =
      TRY(run_sql(state, fmt::format("SHOW TABLES FROM `{}` LIKE 'wp\\_options'", database)));
  return !trim_unicode_space(shown.out).empty();
}

Result<ScaffoldOutcome> scaffold_wordpress(ScaffoldContext& context) {
  const std::string locale(context.request.locale.value_or(std::string(kDefaultLocale)));
  if (!valid_locale(locale)) return fail(AppError::invalid_input(std::string(kBadLocale)));
  send(context, kDownloadingWordpress);

  const std::string check_url =
      fmt::format("{}{}{}", version_check_host(), kVersionCheckPath, locale);
  const std::string answer_text = TRY(http_get_text(check_url));
  Json answer;
  try {
    answer = Json::parse(answer_text);
  } catch (const Json::exception& e) {
    return fail(AppError::download(fmt::format(fmt::runtime(kUnreadableOffers), e.what())));
  }
  const auto offer = pick_wordpress_offer(answer, locale);
  if (!offer) return fail(AppError::download(std::string(kNoOffer)));
  const bool version_ok =
      !offer->version.empty() && std::ranges::all_of(offer->version, [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
      });
  const std::string prefix = release_host() + std::string(kReleasePath);
  if (!version_ok || !offer->download.starts_with(prefix) ||
      !offer->download.starts_with("https://")) {
    return fail(AppError::download(
        fmt::format(fmt::runtime(kUnexpectedPackage), offer->version, offer->download)));
  }
  send(context, fmt::format(fmt::runtime(kWordpressOffer), offer->version, offer->locale));

  const fs::path downloads = context.state.paths.home / "downloads";
  TRY(make_folder(downloads));
  const fs::path cache =
      downloads / fmt::format("wordpress-{}-{}.zip", offer->version, offer->locale);
  const std::string sha1_text = TRY(http_get_text(offer->download + ".sha1"));
  const auto expected = read_sha1_answer(sha1_text);
  if (!expected) return fail(AppError::download(std::string(kUnreadableSha1)));
  {
    std::lock_guard lock(archive_cache_mutex());
    TRY(fetch_wordpress_archive(offer->download, *expected, cache));
    send(context, kSha1Verified);
    TRY(extract_wordpress(cache, context.target));
  }

  TRY(create_project_database(context));
  const std::uint16_t port = TRY(service_port(context.state, ServiceId::Mariadb));
  const std::string db_password = mariadb_root_password(context.state);
  ToolCommand configure = TRY(wp_cli_command(context.state.paths, context.php, context.target));
  configure = with_args(std::move(configure),
                        {"config", "create", "--dbname=" + *context.database, "--dbuser=root",
                         "--dbpass=" + db_password, fmt::format("--dbhost=127.0.0.1:{}", port),
                         "--locale=" + offer->locale, "--skip-check"});
  TRY(run_with_sink(configure, kToolLimit, context.sink));

  if (TRY(wordpress_installed(context.state, *context.database))) {
    send(context, kAlreadyInstalled);
    return ScaffoldOutcome{};
  }
  const std::string password = TRY(random_password());
  const std::string url =
      TRY(new_project_url(context.state, context.request.name, context.request.https));
  send(context, kInstallingWordpress);
  ToolCommand install = TRY(wp_cli_command(context.state.paths, context.php, context.target));
  install = with_args(std::move(install),
                      {"core", "install", "--url=" + url, "--title=" + context.request.name,
                       "--admin_user=" + std::string(kAdminUser), "--admin_password=" + password,
                       fmt::format("--admin_email={}@{}.test", kAdminUser, context.request.name),
                       "--skip-email"});
  TRY(run_with_sink(install, kToolLimit, context.sink));
  return ScaffoldOutcome{std::string(kAdminUser), password};
}

Result<ScaffoldOutcome> scaffold_project(ScaffoldContext& context) {
  switch (context.request.project_template) {
    case ProjectTemplate::Blank:
      return scaffold_blank(context);
    case ProjectTemplate::Wordpress:
      TRY(ensure_mariadb_started(context.state, context.sink));
      return scaffold_wordpress(context);
    case ProjectTemplate::Laravel:
      TRY(ensure_mariadb_started(context.state, context.sink));
      return scaffold_laravel(context);
  }
  return fail(AppError::internal("unknown template"));
}

ProjectKind kind_of(ProjectTemplate project_template) {
  switch (project_template) {
    case ProjectTemplate::Wordpress:
      return ProjectKind::Wordpress;
    case ProjectTemplate::Laravel:
      return ProjectKind::Laravel;
    case ProjectTemplate::Blank:
      break;
  }
  return ProjectKind::Php;
}

// The target must be absent or an empty folder.
Status check_target(const fs::path& target) {
  if (!path_present(target)) return ok();
  std::error_code ec;
  fs::directory_iterator entries(target, ec);
  if (ec) return fail(AppError::io(ec, target));
  if (entries != fs::directory_iterator()) {
    return fail(AppError::invalid_input(fmt::format(fmt::runtime(kNotEmpty), path_text(target))));
  }
  return ok();
}

std::optional<std::string> finish_project_setup(AppState& state, const LineSink& sink) {
  std::optional<std::string> warning = sync_hosts_and_config(state);
  sink(warning ? fmt::format(fmt::runtime(kWarningLine), *warning) : std::string(kReady));
  return warning;
}

}  // namespace

ArgResult<ProjectTemplate> JsonArg<ProjectTemplate>::read(const Json& value) {
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return read(Json(value.begin().key()));
  }
  return read_text_enum<ProjectTemplate>(value);
}

ArgResult<CreateRequest> JsonArg<CreateRequest>::read(const Json& value) {
  const auto record = TRY_READ(RecordReader::open(value, "CreateRequest", kCreateRequestFields));
  CreateRequest request;
  request.name = TRY_READ(record.field<std::string>("name"));
  request.project_template = TRY_READ(record.field<ProjectTemplate>("template"));
  request.https = TRY_READ(record.field<bool>("https"));
  request.parent = TRY_READ(record.optional_field<fs::path>("parent"));
  request.php_version = TRY_READ(record.optional_field<std::string>("phpVersion"));
  request.locale = TRY_READ(record.optional_field<std::string>("locale"));
  return request;
}

std::string database_name_for_project(std::string_view name) {
  std::string out(name);
  std::ranges::replace(out, '-', '_');
  if (out.size() > 64) out.resize(64);
  return out;
}

std::string blank_page_text(std::string_view name) {
  std::string out;
  std::string_view rest = kBlankPage;
  constexpr std::string_view kPlaceholder = "__NAME__";
  for (auto at = rest.find(kPlaceholder); at != std::string_view::npos;
       at = rest.find(kPlaceholder)) {
    out += rest.substr(0, at);
    out += name;
    rest.remove_prefix(at + kPlaceholder.size());
  }
  out += rest;
  return out;
}

std::string set_env_value(std::string_view text, std::string_view key, std::string_view value) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  const std::string setting = fmt::format("{}={}", key, value);
  const std::string prefix = fmt::format("{}=", key);
  auto strip_space = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
  };
  std::string out;
  bool replaced = false;
  for (const std::string_view line : lines) {
    if (!replaced) {
      std::string_view bare = strip_space(line);
      while (bare.starts_with('#')) bare.remove_prefix(1);
      bare = strip_space(bare);
      if (bare.starts_with(prefix)) {
        out += setting;
        out += '\n';
        replaced = true;
        continue;
      }
    }
    out += line;
    out += '\n';
  }
  if (!replaced) {
    out += setting;
    out += '\n';
  }
  return out;
}

std::optional<WordPressOffer> pick_wordpress_offer(const Json& answer,
                                                   std::string_view locale) {
  if (!answer.is_object()) return std::nullopt;
  const auto offers = answer.find("offers");
  if (offers == answer.end() || !offers->is_array()) return std::nullopt;
  auto text_of = [](const Json& offer, const char* key) {
    const auto it = offer.find(key);
    return it != offer.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const std::string_view wanted : {locale, kFallbackLocale}) {
    for (const Json& offer : *offers) {
      if (!offer.is_object()) continue;
      const auto offer_locale = offer.find("locale");
      const auto download = offer.find("download");
      if (offer_locale == offer.end() || !offer_locale->is_string() ||
          offer_locale->get_ref<const std::string&>() != wanted) {
        continue;
      }
      if (download == offer.end() || !download->is_string()) continue;
      const auto& address = download->get_ref<const std::string&>();
      if (address.size() < 4 || !address.ends_with(".zip")) continue;
      return WordPressOffer{text_of(offer, "version"), text_of(offer, "locale"),
                            text_of(offer, "download")};
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_sha1_answer(std::string_view body) {
  std::string sum = lower_ascii(trim_unicode_space(body));
  if (sum.size() != 40) return std::nullopt;
  const bool hex = std::ranges::all_of(
      sum, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!hex) return std::nullopt;
  return sum;
}

bool valid_locale(std::string_view locale) {
  return !locale.empty() && locale.size() <= 16 && std::ranges::all_of(locale, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string password_from_bytes(std::span<const unsigned char, kPasswordLength> bytes) {
  std::string out;
  out.reserve(kPasswordLength);
  for (const unsigned char byte : bytes)
    out += kPasswordAlphabet[byte % kPasswordAlphabet.size()];
  return out;
}

Result<std::string> random_password() {
  std::array<unsigned char, kPasswordLength> bytes{};
  if (!platform::random_bytes(bytes)) return fail(AppError::internal(std::string(kNoRandom)));
  return password_from_bytes(bytes);
}

Result<ProjectCreated> create_project_blocking(AppState& state, const LineSink& sink,
                                               const CreateRequest& request) {
  TRY(validate_project_name(request.name));
  auto claim = NameClaim::take(request.name);
  const auto projects = TRY(load_projects(state));
  const bool registered = std::ranges::any_of(
      projects, [&](const Project& project) { return project.name == request.name; });
  if (!claim || registered) {
    return fail(
        AppError::invalid_input(fmt::format(fmt::runtime(kDuplicateName), request.name)));
  }
  // A relative folder would be read against whatever working folder the program has.
  if (request.parent && !request.parent->is_absolute()) {
    return fail(AppError::invalid_input(
        fmt::format(fmt::runtime(kRelativeParent), path_text(*request.parent))));
  }
  const fs::path base = request.parent.value_or(state.paths.home / "www");
  const fs::path target = base / request.name;
  // Refused before anything is made, as adding a folder is: nginx could never serve the project
  // (the web root is the target itself or a plain folder inside it).
  TRY(check_web_root(target, host_config_target()));
  TRY(check_target(target));
  const auto installed = list_installed_components(state.paths.bin);
  const InstalledComponent* php = TRY(resolve_project_php(state, installed, request.php_version));
  std::optional<std::string> database;
  if (request.project_template != ProjectTemplate::Blank) {
    database = database_name_for_project(request.name);
  }

  const bool existed_before = path_present(target);
  bool database_created = false;
  ScaffoldContext context{request, target, base, sink, state, database, database_created, *php};
  auto outcome = scaffold_project(context);
  if (!outcome) {
    sink(fmt::format(fmt::runtime(kFailedLine), outcome.error().message()));
    if (database_created && database) (void)drop_database_sql(state, *database);
    if (!existed_before && path_present(target)) {
      std::error_code ignored;
      fs::remove_all(target, ignored);
    }
    return fail(std::move(outcome).error());
  }

  const ProjectKind kind = kind_of(request.project_template);
  NewProject project;
  project.name = request.name;
  project.root = target;
  project.web_root = detect_web_root(target, kind);
  project.php_version = request.php_version;
  project.db_name = database;
  project.https = request.https;
  project.kind = kind;
  ProjectCreated created;
  created.project = TRY(register_project(state, project));
  sink(kPreparingSite);
  created.hosts_error = finish_project_setup(state, sink);
  created.url = project_site_url(state, created.project);
  created.admin_user = outcome->admin_user;
  created.admin_password = outcome->admin_password;
  return created;
}

}  // namespace velnar
