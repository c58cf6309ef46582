#pragma once
// The settings store: text values under dotted keys in the settings table. Reading never fails its
// caller and the usual write drops its errors, so a damaged or locked database never stops a
// feature that only wanted a preference. A key without a row is absent; each reader applies its
// own default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/db.hpp"
#include "app/error.hpp"
#include "app/state.hpp"

namespace velnar {

// Every key the system reads or writes.
namespace settings_key {
// "en" means English; any other value (and no value) means Turkish.
inline constexpr std::string_view kUiLanguage = "ui.language";
// "0" turns the automatic update checks off; any other value (and no value) leaves them on.
inline constexpr std::string_view kUpdateAutoCheck = "update.auto_check";
// Unix time of the last successful update check, decimal seconds.
inline constexpr std::string_view kUpdateLastCheck = "update.last_check";
// Version text of the chosen PHP runtime; absent means the newest installed supported one.
inline constexpr std::string_view kPhpActive = "php.active";
// PhpSettings as JSON.
inline constexpr std::string_view kPhpSettings = "php.settings";
// 32 lower-case hex characters, generated once.
inline constexpr std::string_view kPhpMyAdminSecret = "phpmyadmin.secret";
// "{application version}+{template revision}" of the last complete configuration write.
inline constexpr std::string_view kConfigTemplates = "config.templates";
// The password of MariaDB's root account that every login of the system uses (my.ini's client
// section, phpMyAdmin, the admin, client and dump programs); absent means the empty password the
// data folder is installed with.
inline constexpr std::string_view kMariadbRootPassword = "mariadb.root_password";
// "1" once the user dismissed the background notice.
inline constexpr std::string_view kNoticeBackgroundDismissed = "notice.background.dismissed";
// Where a damaged application database was set aside at start, while the start screen tells of
// it; emptied when the user dismisses the notice.
inline constexpr std::string_view kNoticeAppDatabaseDamaged = "notice.app_database_damaged";
}  // namespace settings_key

// "php.pool.{major}{minor}": the first port of a PHP version's worker pool (php.pool.83 for 8.3).
std::string php_pool_setting_key(std::uint32_t major, std::uint32_t minor);

// On a connection the caller has locked: the value, or none when the key has no row.
[[nodiscard]] Result<std::optional<std::string>> query_setting(Db& db, std::string_view key);
// On a connection the caller has locked: inserts the key or replaces its value, refreshing its
// update time.
[[nodiscard]] Status upsert_setting(Db& db, std::string_view key, std::string_view value);

// Takes the database lock for one read. A poisoned lock or a failed query reads as absent.
std::optional<std::string> get_setting(AppState& state, std::string_view key);
// Takes the database lock for one write. A poisoned lock or a failed write is dropped.
void set_setting(AppState& state, std::string_view key, std::string_view value);
// The same write, checked, for a command whose answer says the value was stored: Internal for a
// poisoned lock, Db when the write fails.
[[nodiscard]] Status store_setting(AppState& state, std::string_view key, std::string_view value);

}  // namespace velnar
