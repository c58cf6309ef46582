#pragma once
// What the dynamic loader will be asked for when a program or module is loaded: the libraries an
// ELF file names (DT_NEEDED) and the folders it adds itself (DT_RUNPATH, DT_RPATH), and the
// folders the system's loader searches (/etc/ld.so.conf with its includes, then the built-in
// ones).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys_result.hpp"

namespace velnar::platform {

struct ElfNeeds {
  std::uint8_t elf_class = 0;  // ELFCLASS32 or ELFCLASS64
  std::uint16_t machine = 0;   // e_machine
  std::vector<std::string> needed;      // DT_NEEDED, in order
  std::vector<std::string> search_dirs;  // DT_RUNPATH, else DT_RPATH, split at ':', as written
};

// None when the file is not an ELF file of this machine's byte order (a script, a text, data).
// ENOEXEC when it claims to be one but its tables do not read; the system's error when it cannot
// be read at all.
SysResult<std::optional<ElfNeeds>> read_elf_needs(const std::filesystem::path& file);

// The class and machine of this process's own executable: what a library must match.
std::pair<std::uint8_t, std::uint16_t> native_elf_identity();

// The loader's search folders in its order: the folders /etc/ld.so.conf names (an "include" line
// adds the files its pattern matches, relative to the configuration's folder), then the system's
// built-in ones (the multiarch folders, /lib64, /usr/lib64, /lib, /usr/lib). Folders that do not
// exist are kept; repeats are dropped.
std::vector<std::filesystem::path> system_library_dirs(
    const std::filesystem::path& config = "/etc/ld.so.conf");

}  // namespace velnar::platform
