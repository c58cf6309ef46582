#pragma once
// What a desktop shell facility returns: nothing or a value, or the facility's own failure text.

#include <expected>
#include <string>
#include <utility>

namespace velnar::platform {

// A failure of a shell facility; `message` is the facility's own text.
struct ShellError {
  std::string message;
};
template <class T>
using ShellResult = std::expected<T, ShellError>;
using ShellStatus = ShellResult<void>;

inline std::unexpected<ShellError> shell_error(std::string message) {
  return std::unexpected<ShellError>(ShellError{std::move(message)});
}

}  // namespace velnar::platform
