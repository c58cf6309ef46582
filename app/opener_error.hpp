#pragma once
// What the user is told when the desktop's opener fails to open a path or an address.

#include <string_view>

#include "app/error.hpp"
#include "platform/shell_result.hpp"

namespace velnar {

// What was to be opened; it names what is missing when nothing on the desktop opens it.
enum class OpenedThing { Address, Folder };

// When nothing on the desktop opens the target (no browser, no file manager), NotFound naming
// what is missing, followed by the target, so the user knows what to install and still has the
// target to copy ("bulunamadı: bu adresi açacak bir tarayıcı: http://demo.test/"). Any other
// failure of the opener: Internal with the opener's own text.
AppError opener_error(const platform::ShellError& error, OpenedThing what, std::string_view target);

// Nothing on success, else opener_error.
[[nodiscard]] Status opened_or_error(const platform::ShellStatus& status, OpenedThing what,
                                     std::string_view target);

}  // namespace velnar
