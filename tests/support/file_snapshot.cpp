/*
 * Maps each entry under a folder, walked recursively, to its inode and its modification time as
 * lstat reads it.
 */
#include "tests/support/file_snapshot.hpp"

#include <sys/stat.h>

namespace velnar::test {

FileSnapshot snapshot_files(const std::filesystem::path& folder) {
  FileSnapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    // Seconds and nanoseconds fold into one count: 2 s and 5 ns give 2000000005.
    files[entry.path().string()] = {st.st_ino,
                                    st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return files;
}

}  // namespace velnar::test
