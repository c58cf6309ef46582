#pragma once
// The Linux install step of an update. An installed program (scripts/install) lives in
//   <root>/versions/<version>/bin/velnar   with   <root>/current -> versions/<version>
// and the launcher, the desktop entry and start at login name <root>/current/bin/velnar. A
// package is a zip whose one top folder velnar-<version>/ holds bin/velnar.
//
// The step unpacks the verified package into versions/<new>, stops the user's project processes,
// switches `current`, hands the single instance over and starts the new program. Once that holds
// the single instance, the version `current` named before is kept (to go back to) and every older
// one is removed; then the tray icon goes and this program ends. Until the new program has
// started nothing old is removed: any failure after the project processes were stopped puts
// everything back (the new process killed, `current` switched back, the new folder removed, the
// instance claimed again) and leaves window and tray in place.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "app/error.hpp"
#include "desktop/updater.hpp"
#include "platform/app_handle.hpp"

namespace velnar {

// How long the new program has to take the single instance.
inline constexpr std::chrono::seconds kNewProgramStart{10};

// The program every entry point starts: <root>/current/bin/velnar.
std::filesystem::path installed_program(const std::filesystem::path& root);

// The installation root of `program` (a real path, links resolved): Download when it does not
// lie in the layout above (a build tree, for instance).
[[nodiscard]] Result<std::filesystem::path> installation_root(const std::filesystem::path& program);

// The install step for `record`'s verified package bytes. The running program's path is
// `source.program` when set (test builds), else this process's executable.
[[nodiscard]] Status install_package(const platform::AppHandle& app, const UpdaterSource& source,
                                     const UpdateRecord& record, std::string_view package);

}  // namespace velnar
