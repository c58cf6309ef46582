#pragma once
// The result of a platform call: a value or the operating system's error. The layers above turn
// the error into their own error type.

#include <expected>
#include <system_error>

namespace velnar::platform {

template <class T>
using SysResult = std::expected<T, std::error_code>;

inline std::error_code errno_code(int errno_value) {
  return {errno_value, std::system_category()};
}

}  // namespace velnar::platform
