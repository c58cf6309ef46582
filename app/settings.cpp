/*
 * Stores text settings in the settings table. query_setting and upsert_setting run on a locked
 * connection, and the AppState functions wrap each of them in one lock; the wrappers differ only
 * in what they do with errors.
 */
#include "app/settings.hpp"

#include <fmt/format.h>

namespace velnar {

namespace {

constexpr std::string_view kSelectSetting = "SELECT value FROM settings WHERE key = ?1";
constexpr std::string_view kUpsertSetting =
    "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
    "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = datetime('now')";

}  // namespace

// Major and minor are joined without a separator, so 8 and 3 give "php.pool.83".
std::string php_pool_setting_key(std::uint32_t major, std::uint32_t minor) {
  return fmt::format("php.pool.{}{}", major, minor);
}

Result<std::optional<std::string>> query_setting(Db& db, std::string_view key) {
  return db.query_value<std::string>(kSelectSetting, key);
}

Status upsert_setting(Db& db, std::string_view key, std::string_view value) {
  TRY(db.execute(kUpsertSetting, key, value));
  return ok();
}

std::optional<std::string> get_setting(AppState& state, std::string_view key) {
  auto db = db_lock(state);
  if (!db) return std::nullopt;
  // value_or turns a failed query into absent, the same as a missing row.
  return query_setting(**db, key).value_or(std::nullopt);
}

void set_setting(AppState& state, std::string_view key, std::string_view value) {
  (void)store_setting(state, key, value);
}

Status store_setting(AppState& state, std::string_view key, std::string_view value) {
  auto db = TRY(db_lock(state));
  return upsert_setting(*db, key, value);
}

}  // namespace velnar
