/*
 * Reads the dynamic-linking needs of an ELF file, and the library folders of the system loader.
 * read_elf_needs checks the identification bytes, then read_needs reads the program headers, the
 * PT_DYNAMIC entries and the string table named there, resolving its address through the PT_LOAD
 * segments. Each table is size-checked before it is allocated, and any table that fails to read
 * becomes ENOEXEC. system_library_dirs walks ld.so.conf and its includes depth-first, then appends
 * the built-in folders. One seen set drops repeats across both.
 */
#include "platform/elf.hpp"

#include <elf.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/fd.hpp"

namespace velnar::platform {

namespace {

namespace fs = std::filesystem;

// ENOEXEC marks a file that claims to be ELF but whose tables do not hold together.
std::unexpected<std::error_code> bad_format() {
  return std::unexpected(errno_code(ENOEXEC));
}

// pread reads at an absolute offset and leaves the descriptor's position alone. Short reads
// continue, and reaching the end early returns false.
bool read_at(const UniqueFd& fd, std::uint64_t offset, void* out, std::size_t size) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd.get(), bytes + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The two layouts differ only in their field widths.
template <class Ehdr, class Phdr, class Dyn>
SysResult<std::optional<ElfNeeds>> read_needs(const UniqueFd& fd, std::uint8_t elf_class) {
  Ehdr header{};
  if (!read_at(fd, 0, &header, sizeof header)) return bad_format();
  ElfNeeds needs;
  needs.elf_class = elf_class;
  needs.machine = header.e_machine;
  // A header entry size that differs from the struct means the layout is not the expected one. The
  // count cap bounds the allocation that follows.
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum > 4096) return bad_format();

  std::vector<Phdr> segments(header.e_phnum);
  if (!segments.empty() &&
      !read_at(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Phdr))) {
    return bad_format();
  }
  const auto dynamic = std::find_if(segments.begin(), segments.end(),
                                    [](const Phdr& p) { return p.p_type == PT_DYNAMIC; });
  // A file without PT_DYNAMIC links statically and has no DT_NEEDED entries.
  if (dynamic == segments.end()) return std::optional<ElfNeeds>(std::move(needs));  // static

  // The string table is named by its address in memory; the loadable segments map it to the file.
  const auto file_offset = [&](std::uint64_t address) -> std::optional<std::uint64_t> {
    for (const Phdr& p : segments) {
      if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz) {
        return p.p_offset + (address - p.p_vaddr);
      }
    }
    return std::nullopt;
  };

  if (dynamic->p_filesz > (std::uint64_t{1} << 24)) return bad_format();
  // The integer division drops any partial entry at the end of the segment.
  std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
  if (!entries.empty() &&
      !read_at(fd, dynamic->p_offset, entries.data(), entries.size() * sizeof(Dyn))) {
    return bad_format();
  }
  std::optional<std::uint64_t> strtab;
  std::uint64_t strsz = 0;
  std::vector<std::uint64_t> needed;
  std::optional<std::uint64_t> runpath;
  std::optional<std::uint64_t> rpath;
  for (const Dyn& d : entries) {
    // DT_NULL ends the table, so entries after it are not read.
    if (d.d_tag == DT_NULL) break;
    switch (d.d_tag) {
      case DT_STRTAB: strtab = d.d_un.d_ptr; break;
      case DT_STRSZ: strsz = d.d_un.d_val; break;
      // Only the string indices are collected here, because DT_STRTAB may appear after DT_NEEDED.
      case DT_NEEDED: needed.push_back(d.d_un.d_val); break;
      case DT_RUNPATH: runpath = d.d_un.d_val; break;
      case DT_RPATH: rpath = d.d_un.d_val; break;
      default: break;
    }
  }
  // With no names to look up, the string table is never touched.
  if (needed.empty() && !runpath && !rpath) return std::optional<ElfNeeds>(std::move(needs));
  if (!strtab || strsz == 0 || strsz > (std::uint64_t{1} << 26)) return bad_format();
  const auto table_offset = file_offset(*strtab);
  if (!table_offset) return bad_format();
  std::string table(strsz, '\0');
  if (!read_at(fd, *table_offset, table.data(), table.size())) return bad_format();
  const auto text_at = [&](std::uint64_t index) -> std::optional<std::string> {
    // A string must start inside the table and end with a NUL inside it.
    if (index >= table.size()) return std::nullopt;
    const auto end = table.find('\0', index);
    if (end == std::string::npos) return std::nullopt;
    return table.substr(index, end - index);
  };
  for (const std::uint64_t index : needed) {
    auto name = text_at(index);
    if (!name) return bad_format();
    needs.needed.push_back(std::move(*name));
  }
  // The loader ignores DT_RPATH when DT_RUNPATH is present.
  if (const auto search = runpath ? runpath : rpath) {
    const auto text = text_at(*search);
    if (!text) return bad_format();
    std::stringstream parts(*text);
    // For example, "/opt/a::/opt/b" gives "/opt/a" and "/opt/b". Empty parts are dropped, and
    // tokens such as $ORIGIN are kept unexpanded.
    for (std::string part; std::getline(parts, part, ':');) {
      if (!part.empty()) needs.search_dirs.push_back(part);
    }
  }
  return std::optional<ElfNeeds>(std::move(needs));
}

// Empty and relative folders are ignored. The normalised form is used both for the duplicate check
// and in the list, so "/usr/./lib" and "/usr/lib" count once.
void add_dir(std::vector<fs::path>& dirs, std::set<fs::path>& seen, const fs::path& dir) {
  if (!dir.empty() && dir.is_absolute() && seen.insert(dir.lexically_normal()).second) {
    dirs.push_back(dir.lexically_normal());
  }
}

void read_config(const fs::path& file, std::vector<fs::path>& dirs, std::set<fs::path>& seen,
                 int depth) {
  std::ifstream in(file);
  // The depth limit ends include chains that loop back, for example a file that includes itself.
  if (!in || depth > 8) return;
  for (std::string line; std::getline(in, line);) {
    // Everything from a '#' to the end of the line is a comment.
    line = line.substr(0, line.find('#'));
    std::stringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (first == "include") {
      for (std::string pattern; words >> pattern;) {
        const fs::path full = fs::path(pattern).is_absolute() ? fs::path(pattern)
                                                             : file.parent_path() / pattern;
        glob_t found{};
        // A pattern that matches nothing adds nothing. Each match is read in place, so its folders
        // come before those on later lines.
        if (::glob(full.c_str(), 0, nullptr, &found) == 0) {
          for (std::size_t i = 0; i < found.gl_pathc; ++i)
            read_config(found.gl_pathv[i], dirs, seen, depth + 1);
        }
        ::globfree(&found);
      }
      continue;
    }
    // hwcap lines name no folder.
    if (first == "hwcap") continue;
    // A line may name several folders, separated by blanks, colons or commas.
    std::string rest = first;
    for (std::string word; words >> word;) rest += " " + word;
    // For example, "/opt/a:/opt/b, /opt/c" becomes three folders.
    std::replace_if(rest.begin(), rest.end(), [](char c) { return c == ':' || c == ','; }, ' ');
    std::stringstream parts(rest);
    for (std::string dir; parts >> dir;) add_dir(dirs, seen, dir);
  }
}

}  // namespace

SysResult<std::optional<ElfNeeds>> read_elf_needs(const fs::path& file) {
  auto fd = open_read(file);
  if (!fd) return std::unexpected(fd.error());
  unsigned char ident[EI_NIDENT] = {};
  // A file without the ELF magic is no error: it simply has no needs.
  if (!read_at(*fd, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return std::optional<ElfNeeds>();
  }
  const bool native_order = ident[EI_DATA] == (std::endian::native == std::endian::little
                                                   ? ELFDATA2LSB
                                                   : ELFDATA2MSB);
  if (!native_order) return std::optional<ElfNeeds>();
  if (ident[EI_CLASS] == ELFCLASS64) {
    return read_needs<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(*fd, ELFCLASS64);
  }
  if (ident[EI_CLASS] == ELFCLASS32) {
    return read_needs<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(*fd, ELFCLASS32);
  }
  // An ELF class that is neither 32 nor 64 bits counts as a bad format.
  return bad_format();
}

std::pair<std::uint8_t, std::uint16_t> native_elf_identity() {
  const auto self = read_elf_needs("/proc/self/exe");
  if (self && *self) return {(*self)->elf_class, (*self)->machine};
  // If the executable cannot be read, the class falls back to the pointer width and the machine to
  // 0.
  return {sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32, 0};
}

std::vector<fs::path> system_library_dirs(const fs::path& config) {
  std::vector<fs::path> dirs;
  std::set<fs::path> seen;
  read_config(config, dirs, seen, 0);
#if defined(__x86_64__)
  constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
  constexpr const char* kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
  constexpr const char* kMultiarch = "i386-linux-gnu";
#else
  // On other architectures no multiarch folders are added.
  constexpr const char* kMultiarch = nullptr;
#endif
  if (kMultiarch != nullptr) {
    add_dir(dirs, seen, fs::path("/lib") / kMultiarch);
    add_dir(dirs, seen, fs::path("/usr/lib") / kMultiarch);
  }
  for (const char* dir : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"}) add_dir(dirs, seen, dir);
  return dirs;
}

}  // namespace velnar::platform
