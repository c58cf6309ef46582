#pragma once
// Whole text files: reading one, and the one writer of the files the system generates.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace velnar {

// Permission bits of a generated file.
enum class FileMode {
  Normal,      // 0644
  Private,     // 0600: files holding secrets or keys
  Executable,  // 0755: shims
};

// How write_if_changed replaces a file.
struct WriteSpec {
  FileMode mode = FileMode::Normal;
  // An existing file keeps its permission bits and its owner (a system file such as the hosts
  // file); `mode` then only applies to a file that is created.
  bool keep_owner = false;
  // The backup, the new text and the folder entry have reached the disk when the call returns, so
  // a crash or power loss leaves either the old or the new text, never a torn one.
  bool synced = false;
  // The backup holds the old text under the path with this appended; empty: no backup.
  std::string_view backup_suffix = ".bak";
  // The text the file holds, when the caller read it already: it is compared and backed up
  // instead of reading the file again.
  std::optional<std::string_view> current = std::nullopt;
};

// Writes `text` to `path` only when it differs from what the file holds: a unique temporary file
// beside it ("<name>.velnar-tmp-<hex>", locked while it is written), one backup of the old text
// (when it is not empty), rename into place. Creates the parent folder. A failure leaves the old
// bytes and no temporary file; the temporaries a killed writer left of the file (or of its backup)
// are removed by the next write of it.
//
// A file that cannot be renamed over because it is a mount point of its own (a file bind-mounted
// into a container answers EBUSY) is rewritten in place, but only once its old text is known and,
// when a backup is asked for, backed up; should that write fail, the old text is written back.
[[nodiscard]] Status write_if_changed(const std::filesystem::path& path, std::string_view text,
                                      const WriteSpec& spec);
[[nodiscard]] inline Status write_if_changed(const std::filesystem::path& path,
                                             std::string_view text,
                                             FileMode mode = FileMode::Normal) {
  return write_if_changed(path, text, WriteSpec{.mode = mode});
}

// Reads a whole file as text.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace velnar
