/*
 * Writes "velnar: " and the message to standard error, flushes it, then aborts.
 */
#include "platform/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace velnar::platform {

void fatal(std::string_view message) {
  std::fprintf(stderr, "velnar: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace velnar::platform
