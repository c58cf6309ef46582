#pragma once
// A registered project's own settings: its PHP and Node versions, its web root, its database
// name and its HTTPS switch. Each changes one column; the PHP version, the web root and the HTTPS
// switch are followed by the configuration regeneration, whose failure (Busy among others) is the
// reply while the new value stays stored. An id no row has changes nothing and is no error, except
// for the HTTPS switch, which loads the project first.

#include <cstdint>
#include <optional>
#include <string>

#include "app/db.hpp"
#include "app/error.hpp"
#include "app/state.hpp"

namespace velnar {

// set_project_php: a given version must be the exact text of an installed, usable PHP build
// (NotInstalled "PHP {version}"); none follows the active PHP.
[[nodiscard]] Status set_project_php(AppState& state, std::int64_t id,
                                     const std::optional<std::string>& version);
// set_project_node: stored as given, unchecked.
[[nodiscard]] Status set_project_node(AppState& state, std::int64_t id,
                                      const std::optional<std::string>& version);
// set_project_web_root: the folder made absolute against the working folder; NotFound with the
// text unless it is a folder; InvalidInput when the configuration writer would refuse it.
[[nodiscard]] Status set_project_web_root(AppState& state, std::int64_t id,
                                          const std::string& web_root);
// set_project_db: a given name must pass the database name rule; none clears it. The database
// itself is neither made nor looked up.
[[nodiscard]] Status set_project_db(AppState& state, std::int64_t id,
                                    const std::optional<std::string>& db_name);

// On a connection the caller holds: the flag as 0 or 1 and the update time. Answers whether a row
// had the id (none is no error).
[[nodiscard]] Result<bool> update_project_https(Db& db, std::int64_t id, bool enabled);
// set_project_https: the certificate made before a switch-on is stored (its failure stores
// nothing), removed after a switch-off is stored; https_enabled or https_disabled recorded. A
// project removed while the certificate was made answers NotFound "proje #{id}" and keeps none of
// it.
[[nodiscard]] Status set_project_https(AppState& state, std::int64_t id, bool enabled);

}  // namespace velnar
