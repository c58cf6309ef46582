#include "platform/file_caps.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace velnar::platform {

namespace {

constexpr const char* kAttribute = "security.capability";
constexpr const char* kAccessList = "system.posix_acl_access";

// The attribute's words are little-endian whatever the machine.
std::uint32_t word(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void put_word(unsigned char* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// One entry of an access list as the kernel reads it: tag, permissions (16 bits each) and the id.
void put_entry(unsigned char* bytes, std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
  put_word(bytes, static_cast<std::uint32_t>(tag) | static_cast<std::uint32_t>(perm) << 16);
  put_word(bytes + 4, id);
}

SysResult<void> set_attribute(const UniqueFd& file, const char* name, const void* data,
                              std::size_t size) {
  if (::fsetxattr(file.get(), name, data, size, 0) != 0) return std::unexpected(errno_code(errno));
  return {};
}

// Removes one attribute; one that is not there is no error.
SysResult<void> remove_attribute(const UniqueFd& file, const char* name) {
  if (::fremovexattr(file.get(), name) != 0 && errno != ENODATA) {
    return std::unexpected(errno_code(errno));
  }
  return {};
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
  return set_attribute(file, kAttribute, data, sizeof data);
}

SysResult<void> remove_capabilities(const UniqueFd& file) {
  return remove_attribute(file, kAttribute);
}

SysResult<void> limit_execution_to(const UniqueFd& file, uid_t user) {
  constexpr std::uint32_t kNoId = static_cast<std::uint32_t>(ACL_UNDEFINED_ID);
  constexpr std::uint16_t kReadExecute = ACL_READ | ACL_EXECUTE;
  // The header, then the entries in the order the kernel demands: by tag, then by id.
  unsigned char data[4 + 5 * 8] = {};
  put_word(data, POSIX_ACL_XATTR_VERSION);
  put_entry(data + 4, ACL_USER_OBJ, ACL_READ | ACL_WRITE | ACL_EXECUTE, kNoId);
  put_entry(data + 12, ACL_USER, kReadExecute, user);
  put_entry(data + 20, ACL_GROUP_OBJ, 0, kNoId);
  put_entry(data + 28, ACL_MASK, kReadExecute, kNoId);
  put_entry(data + 36, ACL_OTHER, 0, kNoId);
  return set_attribute(file, kAccessList, data, sizeof data);
}

SysResult<void> remove_access_list(const UniqueFd& file) {
  return remove_attribute(file, kAccessList);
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
