#pragma once
// What a desktop shell facility returns: nothing or a value, or the facility's own failure text.

#include <expected>
#include <string>
#include <utility>

namespace velnar::platform {

// A failure of a shell facility; `message` is the facility's own text. `no_handler` marks an
// opener's failure where nothing on the desktop can open the path or address (no browser, no
// file manager), which the user can remedy, from the opener's other failures.
struct ShellError {
  std::string message;
  bool no_handler = false;
};
template <class T>
using ShellResult = std::expected<T, ShellError>;
using ShellStatus = ShellResult<void>;

inline std::unexpected<ShellError> shell_error(std::string message) {
  return std::unexpected<ShellError>(ShellError{std::move(message)});
}

inline std::unexpected<ShellError> no_handler_error(std::string message) {
  return std::unexpected<ShellError>(ShellError{std::move(message), true});
}

}  // namespace velnar::platform
