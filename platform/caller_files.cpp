/*
 * Looks up a user's account with its groups and runs a callback under that account's file-system
 * ids and supplementary groups. It also reads regular files through a descriptor, capped at a byte
 * limit. account_of yields the Account that with_file_rights_of takes. read_regular_file opens a
 * path and hands the descriptor to read_regular, which rechecks the file type. Errors come back as
 * errno codes in SysResult.
 */
#include "platform/caller_files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace velnar::platform {

namespace {

std::unexpected<std::error_code> last_error() {
  return std::unexpected(errno_code(errno));
}

// setfsuid and setfsgid answer the previous id, never an error; asking with an id no user has
// (-1) changes nothing and answers the current one.
bool fs_ids_are(uid_t uid, gid_t gid) {
  // Both ids must match. After a switch this detects a setfsuid or setfsgid that changed nothing,
  // since neither reports an error.
  return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
         static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

}  // namespace

std::optional<Account> account_of(uid_t uid) {
  // sysconf answers -1 when there is no fixed bound; 16384 bytes are used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE doubles the buffer and retries. Any other failure, or an unknown uid, leaves `found`
  // null.
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  Account account{uid, entry.pw_gid, {}};
  int count = 16;
  std::vector<gid_t> groups;
  for (;;) {
    groups.resize(static_cast<std::size_t>(count));
    const int wanted = count;
    // getgrouplist answers -1 when the array is too small and normally raises `count` to the size
    // needed. If it does not, the size is doubled, for example from 16 to 32.
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) break;
    if (count <= wanted) count = wanted * 2;
  }
  // On success `count` holds the real number of groups, which can be fewer than the array.
  groups.resize(static_cast<std::size_t>(count));
  account.groups = std::move(groups);
  return account;
}

SysResult<void> with_file_rights_of(const Account& account, const std::function<void()>& work) {
  const uid_t own_uid = ::geteuid();
  const gid_t own_gid = ::getegid();
  // For the process's own user and group, `work` runs directly and account.groups is never
  // applied.
  if (account.uid == own_uid && account.gid == own_gid) {
    work();
    return {};
  }
  if (own_uid != 0) return std::unexpected(errno_code(EPERM));

  // The current supplementary groups are saved so restore can put them back.
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return last_error();
  std::vector<gid_t> own_groups(static_cast<std::size_t>(count));
  if (::getgroups(count, own_groups.data()) < 0) return last_error();
  const auto restore = [&] {
    // Root's file-system user first: it brings back the rights to set the rest.
    ::setfsuid(own_uid);
    ::setfsgid(own_gid);
    (void)::setgroups(own_groups.size(), own_groups.data());
  };
  // A setgroups failure returns before any id has changed, so nothing needs restoring.
  if (::setgroups(account.groups.size(), account.groups.data()) != 0) return last_error();
  ::setfsgid(account.gid);
  ::setfsuid(account.uid);
  // On a mismatch the ids are restored and `work` never runs.
  if (!fs_ids_are(account.uid, account.gid)) {
    restore();
    return std::unexpected(errno_code(EPERM));
  }
  work();
  restore();
  return {};
}

SysResult<std::string> read_regular(const UniqueFd& fd, std::size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_code(EINVAL));
  // From the start whatever the descriptor's position, so the same file can be read again.
  std::string bytes;
  // The file is read in 64 KiB pieces.
  std::array<char, 65536> piece;
  while (true) {
    // The offset is the count already read, so the descriptor's own position never moves.
    const ssize_t n =
        ::pread(fd.get(), piece.data(), piece.size(), static_cast<off_t>(bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return bytes;
    // Comparing against the remaining allowance avoids overflow, because bytes.size() never
    // exceeds max_bytes. With max 100, 90 read and 20 more arriving, 20 > 10 gives EFBIG; a file
    // of exactly 100 bytes still succeeds.
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) {
      return std::unexpected(errno_code(EFBIG));
    }
    bytes.append(piece.data(), static_cast<std::size_t>(n));
  }
}

SysResult<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal; read_regular then
  // rejects anything that is not a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return last_error();
  return read_regular(fd, max_bytes);
}

}  // namespace velnar::platform
