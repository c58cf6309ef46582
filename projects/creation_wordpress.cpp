// The WordPress template: the release offered for the language, fetched from the WordPress
// project's servers and checked against its published SHA-1, unpacked, configured and installed
// with WP-CLI under a generated administrator password.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/path_text.hpp"
#include "app/service_rows.hpp"
#include "app/text.hpp"
#include "components/digest.hpp"
#include "components/download.hpp"
#include "components/extract.hpp"
#include "platform/bytes.hpp"
#include "projects/creation.hpp"
#include "projects/creation_scaffold.hpp"
#include "projects/project_views.hpp"
#include "services/mariadb.hpp"
#include "tools/mariadb_access.hpp"
#include "tools/project_tools.hpp"

namespace velnar {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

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

constexpr std::string_view kDefaultLocale = "tr_TR";
constexpr std::string_view kFallbackLocale = "en_US";
constexpr std::string_view kAdminUser = "admin";

// The WordPress project's own services: the core version check and the release archives.
constexpr std::string_view kVersionCheckHost = "https://api.wordpress.org";
constexpr std::string_view kReleaseHost = "https://downloads.wordpress.org";
constexpr std::string_view kVersionCheckPath = "/core/version-check/1.7/?locale=";
constexpr std::string_view kReleasePath = "/release/";

// Text answers, meaning the version check and the .sha1 file, are refused past 10 MiB.
constexpr std::uint64_t kMaxTextBody = 10 * 1024 * 1024;
constexpr std::size_t kWriteBuffer = 8 * 1024;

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
  // Every WordPress request, the archive included, must use HTTPS.
  limits.https_only = true;
#ifdef VELNAR_TEST_BUILD
  // The test release server's certificate comes from an authority of the test's own.
  if (const char* ca = std::getenv("VELNAR_TEST_CA_FILE"); ca && *ca) limits.ca_file = ca;
#endif
  return limits;
}

// One lock around the download cache: two creations needing the same archive never extract a
// file the other is still writing.
std::mutex& archive_cache_mutex() {
  // A single function-local mutex for the whole process, made on first use.
  static std::mutex m;
  return m;
}

// Keeps the whole body in memory. begin clears it, so only bytes written after the last begin are
// kept.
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

// The body is size-capped by kMaxTextBody and must be valid UTF-8 before anyone parses it.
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
    // setvbuf must come before any write on the stream; it makes writes reach the disk in 8 KiB
    // blocks.
    if (std::setvbuf(m_file.get(), nullptr, _IOFBF, kWriteBuffer) != 0) {
      return fail(AppError::io_errno(errno, m_part));
    }
    return ok();
  }
  Status write(const char* data, std::size_t size) override {
    // The digest covers exactly the bytes handed to the file, in the order they came.
    m_sha.update(std::string_view(data, size));
    if (std::fwrite(data, 1, size, m_file.get()) != size) {
      return fail(AppError::io_errno(errno, m_part));
    }
    return ok();
  }
  // Flushes and closes the file; the sum of what came.
  Result<std::string> finish() {
    // With no file, begin was never reached, so nothing came back.
    if (!m_file) return fail(AppError::io_text(fmt::format("{}: boş yanıt", path_text(m_part))));
    // The pointer is released so the unique_ptr won't close the file a second time. errno is saved
    // after fflush because fclose may overwrite it.
    std::FILE* file = m_file.release();
    const bool flushed = std::fflush(file) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(file) == 0;
    // Reports fflush's errno when the flush failed, otherwise fclose's.
    if (!flushed || !closed) return fail(AppError::io_errno(flushed ? errno : flush_errno, m_part));
    return platform::hex(m_sha.finish());
  }

 private:
  fs::path m_part;
  std::unique_ptr<std::FILE, FileCloser> m_file;
  platform::Sha1 m_sha;
};

// A cached file whose SHA-1 equals the expected sum is used as it is; a read error on it ends the
// call. Otherwise the archive is downloaded to cache + ".part" and hashed on the way. The part
// file is renamed to the cache path only when the sums match, and removed when they differ.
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
  // An existing empty folder is removed so extraction makes it anew; a non-empty one is refused
  // with kNotEmpty.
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
  // When the archive size can't be read, extraction_cap gets 0.
  TRY(extract_zip(archive, folder, extraction_cap(size_ec ? 0 : size)));
  // wp-load.php directly inside folder is the sign that the archive unpacked into the expected
  // layout.
  if (!fs::is_regular_file(folder / "wp-load.php", ec)) {
    return fail(AppError::internal(std::string(kBadArchive)));
  }
  return ok();
}

// Whether the database already holds a WordPress site: `core install` would then leave it as it
// is and exit 0, and the password we made up would not be the administrator's.
Result<bool> wordpress_installed(AppState& state, const std::string& database) {
  // The C++ text "wp\\_options" reaches SQL as wp\_options, so LIKE matches the underscore
  // literally. Any non-blank output means the table exists.
  const CapturedOutput shown =
      TRY(run_sql(state, fmt::format("SHOW TABLES FROM `{}` LIKE 'wp\\_options'", database)));
  return !trim_unicode_space(shown.out).empty();
}

}  // namespace

Result<ScaffoldOutcome> scaffold_wordpress(ScaffoldContext& context) {
  // The locale defaults to tr_TR and is checked before it goes into the query string.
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
  // The version must be only digits and dots, because it becomes part of the cache file name. The
  // download must lie under release_host()/release/ and use https.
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
  // For version V and locale en_US the cache is downloads/wordpress-V-en_US.zip.
  const fs::path cache =
      downloads / fmt::format("wordpress-{}-{}.zip", offer->version, offer->locale);
  // The checksum is fetched before the lock is taken, from the download address plus ".sha1".
  const std::string sha1_text = TRY(http_get_text(offer->download + ".sha1"));
  const auto expected = read_sha1_answer(sha1_text);
  if (!expected) return fail(AppError::download(std::string(kUnreadableSha1)));
  {
    // Checking, downloading and extracting the cache file all happen under the one lock, so a
    // concurrent creation waits here.
    std::lock_guard lock(archive_cache_mutex());
    TRY(fetch_wordpress_archive(offer->download, *expected, cache));
    send(context, kSha1Verified);
    TRY(extract_wordpress(cache, context.target));
  }

  // The database is made only after the files are in place; wp-config needs its name.
  TRY(create_project_database(context));
  const std::uint16_t port = TRY(service_port(context.state, ServiceId::Mariadb));
  ToolCommand configure = TRY(wp_cli_command(context.state.paths, context.php, context.target));
  // MariaDB's root password goes to WP-CLI's prompt on standard input, as the administrator's
  // does below: every account of the machine can read a process's command line. An empty answer
  // leaves the option unset, which is WP-CLI's empty password.
  configure = with_args(
      std::move(configure),
      {"config", "create", "--dbname=" + *context.database, "--dbuser=root", "--prompt=dbpass",
       fmt::format("--dbhost=127.0.0.1:{}", port), "--locale=" + offer->locale, "--skip-check"});
  // Standard input answers the dbpass prompt with the root password and a newline.
  TRY(run_with_sink(configure, kToolLimit, context.sink,
                    mariadb_root_password(context.state) + "\n"));

  // With WordPress already installed, no administrator is reported, since core install would not
  // have set a password.
  if (TRY(wordpress_installed(context.state, *context.database))) {
    send(context, kAlreadyInstalled);
    return ScaffoldOutcome{};
  }
  // The password is generated only when an install will actually run.
  const std::string password = TRY(random_password());
  const std::string url =
      TRY(new_project_url(context.state, context.request.name, context.request.https));
  send(context, kInstallingWordpress);
  ToolCommand install = TRY(wp_cli_command(context.state.paths, context.php, context.target));
  // The password goes to WP-CLI's prompt on standard input, never on the command line.
  install = with_args(
      std::move(install),
      {"core", "install", "--url=" + url, "--title=" + context.request.name,
       "--admin_user=" + std::string(kAdminUser), "--prompt=admin_password",
       fmt::format("--admin_email={}@{}.test", kAdminUser, context.request.name), "--skip-email"});
  TRY(run_with_sink(install, kToolLimit, context.sink, password + "\n"));
  // The caller receives the administrator's name and the password it now has.
  return ScaffoldOutcome{std::string(kAdminUser), password};
}

// Looks for the requested locale first, then en_US. Example: with de_DE and no de_DE offer ending
// in ".zip", the first such en_US offer is returned. When the locale is en_US, the same search
// simply runs twice.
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
      // An offer whose download is not a .zip is skipped, and the search goes on to the next.
      if (address.size() < 4 || !address.ends_with(".zip")) continue;
      // A missing or non-string version comes back empty and is rejected later by version_ok.
      return WordPressOffer{text_of(offer, "version"), text_of(offer, "locale"),
                            text_of(offer, "download")};
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_sha1_answer(std::string_view body) {
  // Surrounding white space and a newline are dropped, and hex letters lowered, so an upper-case
  // sum compares equal to sha1_file_hex's output.
  std::string sum = lower_ascii(trim_unicode_space(body));
  if (sum.size() != 40) return std::nullopt;
  const bool hex = std::ranges::all_of(
      sum, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!hex) return std::nullopt;
  return sum;
}

bool valid_locale(std::string_view locale) {
  // Only letters, digits and "_" are allowed, so the value can go into the URL and the --locale
  // option without escaping.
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
  // All 16 bytes must come from the system generator; otherwise no password is made.
  if (!platform::random_bytes(bytes)) return fail(AppError::internal(std::string(kNoRandom)));
  return password_from_bytes(bytes);
}

}  // namespace velnar
