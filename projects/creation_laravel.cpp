// The Laravel template: the skeleton through Composer, its .env pointed at the project's MariaDB
// database, and the first migration.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/path_text.hpp"
#include "app/service_rows.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "components/runtimes.hpp"
#include "projects/creation.hpp"
#include "projects/creation_scaffold.hpp"
#include "projects/project_views.hpp"
#include "services/mariadb.hpp"
#include "tools/project_tools.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallingLaravel =
    "▸ Laravel kuruluyor (Composer paketleri indiriliyor, birkaç dakika sürebilir)";
constexpr std::string_view kComposerRetry =
    "⚠ Composer geçici dosyaları yazamadı (çoğunlukla virüs taraması). Yeniden deneniyor…";
constexpr std::string_view kEnvUpdated = "▸ .env güncellendi (MariaDB)";
constexpr std::string_view kPermissionDenied = "Permission denied";

// Each Composer run may take up to twenty minutes, twice kToolLimit, which bounds the migration.
constexpr std::chrono::seconds kComposerLimit{1200};

// The .env as the skeleton left it: a missing file is empty, but one that is there and cannot be
// read is an error, never silently replaced by seven lines.
Result<std::string> read_env_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at a link itself. Any error here, as for a missing file, yields empty
  // text, and set_env_value then builds the file from the settings alone.
  const auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return std::string();
  auto text = read_text_file(path);
  if (!text) return fail(std::move(text).error());
  if (!is_valid_utf8(*text)) {
    return fail(AppError::io_text(fmt::format("{}: UTF-8 değil", path_text(path))));
  }
  return std::move(*text);
}

}  // namespace

// Composer runs in base and is told to create a folder named after the project; the .env and
// artisan are then looked for in target.
Result<ScaffoldOutcome> scaffold_laravel(ScaffoldContext& context) {
  TRY(make_folder(context.base));
  send(context, kInstallingLaravel);
  // The first installed Node runtime, if any, is passed on to composer_command; nullptr stands for
  // none.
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
  // A failure is retried once, and only when its message contains "Permission denied". The
  // half-made target is removed first so the second run starts without it. Any other failure, or a
  // second failure, ends the scaffold.
  if (auto first = run_with_sink(composer, kComposerLimit, context.sink); !first) {
    if (first.error().message().find(kPermissionDenied) == std::string::npos) {
      return fail(std::move(first).error());
    }
    send(context, kComposerRetry);
    std::error_code ignored;
    fs::remove_all(context.target, ignored);
    TRY(run_with_sink(composer, kComposerLimit, context.sink));
  }

  // *context.database is read below, so this step must come before the settings are built.
  TRY(create_project_database(context));
  const fs::path env_path = context.target / ".env";
  std::string env = TRY(read_env_file(env_path));
  const std::uint16_t port = TRY(service_port(context.state, ServiceId::Mariadb));
  const std::string url =
      TRY(new_project_url(context.state, context.request.name, context.request.https));
  const std::string password = mariadb_root_password(context.state);
  // Applied in this order through set_env_value, each to the text the previous one left.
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
  // The file is made Private only when it will hold a non-empty root password.
  TRY(write_project_file(env_path, env, password.empty() ? FileMode::Normal : FileMode::Private));
  send(context, kEnvUpdated);

  // artisan runs in target with no Node runtime and the shorter kToolLimit; --force lets migrate
  // run without asking for confirmation.
  const ToolCommand migrate = with_args(
      artisan_command(context.state.paths, context.php, nullptr, context.target),
      {"migrate", "--force"});
  TRY(run_with_sink(migrate, kToolLimit, context.sink));
  return ScaffoldOutcome{};
}

std::string set_env_value(std::string_view text, std::string_view key, std::string_view value) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only lines ended by "\n" lose a "\r"; a last line without a line feed keeps it.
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
    // Only the first matching line is replaced; later lines with the same key are copied
    // unchanged.
    if (!replaced) {
      std::string_view bare = strip_space(line);
      while (bare.starts_with('#')) bare.remove_prefix(1);
      bare = strip_space(bare);
      // The prefix ends in "=", so DB_HOST never matches a DB_HOSTNAME line.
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

}  // namespace velnar
