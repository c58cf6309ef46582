#include "platform/file_caps.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/xattr.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace velnar::platform {

namespace {

constexpr const char* kAttribute = "security.capability";

// The attribute's words are little-endian whatever the machine.
std::uint32_t word(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void put_word(unsigned char* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

bool has_bind_capability(const std::filesystem::path& file) {
  // Revision 1 is 12 bytes, 2 is 20, 3 (with a namespace's root id) 24.
  unsigned char data[32] = {};
  const ssize_t n = ::getxattr(file.c_str(), kAttribute, data, sizeof data);
  if (n < 12) return false;
  const std::uint32_t magic = word(data);
  const std::uint32_t permitted_low = word(data + 4);
  return (magic & VFS_CAP_FLAGS_EFFECTIVE) != 0 &&
         (permitted_low & (1u << CAP_NET_BIND_SERVICE)) != 0;
}

SysResult<void> grant_bind_capability(const UniqueFd& file) {
  unsigned char data[XATTR_CAPS_SZ_2] = {};
  put_word(data, VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
  put_word(data + 4, 1u << CAP_NET_BIND_SERVICE);  // permitted, low word; inheritable stays 0
  if (::fsetxattr(file.get(), kAttribute, data, sizeof data, 0) != 0) {
    return std::unexpected(errno_code(errno));
  }
  return {};
}

SysResult<void> remove_capabilities(const UniqueFd& file) {
  if (::fremovexattr(file.get(), kAttribute) != 0 && errno != ENODATA) {
    return std::unexpected(errno_code(errno));
  }
  return {};
}

SysResult<void> take_read_lease(const UniqueFd& file) {
  std::signal(SIGIO, SIG_IGN);
  if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) != 0) return std::unexpected(errno_code(errno));
  return {};
}

bool read_lease_unbroken(const UniqueFd& file) {
  // While a writer waits, the answer is the lease's type after the break: none.
  return ::fcntl(file.get(), F_GETLEASE) == F_RDLCK;
}

void release_lease(const UniqueFd& file) {
  ::fcntl(file.get(), F_SETLEASE, F_UNLCK);
}

}  // namespace velnar::platform
