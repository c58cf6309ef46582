#include "components/deb.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <fnmatch.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "components/extract.hpp"
#include "platform/beneath.hpp"
#include "platform/elf.hpp"
#include "platform/fd.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 65536;
// The loader gives up after this many links in one path; so do we.
constexpr int kMaxLinkHops = 40;

constexpr DebRule kNginxRules[] = {
    {"usr/sbin/nginx", "nginx"},
    {"etc/nginx/mime.types", "conf/mime.types"},
    {"etc/nginx/fastcgi_params", "conf/fastcgi_params"},
};

// Debian's ini files (mods-available) load every module by its own file name, so the names in ext/
// are the names php.ini's extension lines use.
constexpr DebRule kPhpRules[] = {
    {"usr/bin/php-cgi[0-9]*", "php-cgi"},
    {"usr/bin/php[0-9]*", "php"},
    {"usr/lib/php/[0-9]*/*.so", "ext/"},
};

// The install program (a script) is given the folder as --basedir: it runs bin/my_print_defaults,
// bin/resolveip and sbin/mariadbd and feeds the server share/mysql's SQL files; the server itself
// finds its messages there through my.ini's basedir.
constexpr DebRule kMariadbRules[] = {
    {"usr/sbin/mariadbd", "bin/mariadbd"},   {"usr/bin/mariadb-install-db", "bin/"},
    {"usr/bin/my_print_defaults", "bin/"},   {"usr/bin/resolveip", "bin/"},
    {"usr/bin/mariadb", "bin/"},             {"usr/bin/mariadb-admin", "bin/"},
    {"usr/bin/mariadb-dump", "bin/"},        {"usr/share/mysql/", "share/mysql/"},
};
constexpr DebLink kMariadbLinks[] = {{"sbin/mariadbd", "../bin/mariadbd"}};

// Debian's node loads libnode from its run path, which starts with its own folder ($ORIGIN/).
constexpr DebRule kNodeRules[] = {{"usr/bin/node", "node"}, {"usr/lib/*/libnode.so.[0-9]*", "./"}};
// Debian builds Node with some of its own modules taken out of the program and read at start-up
// from these fixed paths; without them node can tell its version but runs no script at all.
constexpr DebSystemFile kNodeSystemFiles[] = {
    {"/usr/share/nodejs/cjs-module-lexer/lexer.js", "node-cjs-module-lexer"},
    {"/usr/share/nodejs/cjs-module-lexer/dist/lexer.js", "node-cjs-module-lexer"},
    {"/usr/share/nodejs/undici/undici-fetch.js", "node-undici"},
    {"/usr/share/nodejs/acorn/dist/acorn.js", "node-acorn"},
    {"/usr/share/nodejs/acorn-walk/dist/walk.js", "node-acorn"},
};

// The launcher reads its libraries from ../share/php, relative to itself. The CA bundle link of
// the CA library points at the system's bundle, outside the folder; Composer finds that bundle on
// its own, so the link is left out.
constexpr DebRule kComposerRules[] = {
    {"usr/bin/composer", "bin/composer"},
    {"usr/share/php/data/Composer/res/cacert.pem", ""},
    {"usr/share/php/", "share/php/"},
};

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

AppError unreadable(const fs::path& deb, archive* a) {
  const char* text = archive_error_string(a);
  return AppError::internal(
      fmt::format("deb açılamadı ({}): {}", deb.string(), text != nullptr ? text : "?"));
}

AppError unsafe(std::string_view what, std::string_view member) {
  return AppError::invalid_input(fmt::format("paket {}: {}", what, member));
}

// A link's text, taken from the folder the link is in: inside `root` by the names alone.
bool link_text_stays_inside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> stack;
  for (const std::string_view part : path_parts(link_path)) stack.emplace_back(part);
  if (!stack.empty()) stack.pop_back();  // the link's own name
  for (const std::string_view part : path_parts(target)) {
    if (part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      continue;
    }
    stack.emplace_back(part);
  }
  return true;
}

// The same, walking the links already in `root` the way the system will: a link that leads to
// another link, or up through one, must still end inside.
bool link_resolves_inside(const fs::path& root, std::string_view link_path) {
  std::error_code ec;
  const fs::path first = fs::read_symlink(root / link_path, ec);
  if (ec) return false;
  std::vector<std::string> stack;
  for (const std::string_view part : path_parts(link_path)) stack.emplace_back(part);
  stack.pop_back();
  std::deque<std::string> pending;
  const auto push_front = [&](const std::string& text) {
    const auto parts = path_parts(text);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
  };
  if (first.is_absolute()) return false;
  push_front(first.string());
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      continue;
    }
    stack.push_back(part);
    const fs::path here = root / join_parts(stack);
    if (!fs::is_symlink(fs::symlink_status(here, ec))) continue;
    if (++hops > kMaxLinkHops) return false;
    const fs::path next = fs::read_symlink(here, ec);
    if (ec || next.is_absolute()) return false;
    stack.pop_back();
    push_front(next.string());
  }
  return true;
}

// What has been placed in the staging folder so far.
struct Staging {
  fs::path root;
  platform::UniqueFd root_fd;
  std::map<std::string, std::string> placed;  // package member -> component path, for hard links
  std::vector<std::string> links;             // component paths of the links made
  std::vector<fs::path> files;                // component paths of the files written
  std::uint64_t total = 0;                    // bytes of every file of every package so far
  std::uint64_t max_bytes = 0;
};

// The size a member's header gives.
std::uint64_t declared_size(archive_entry* entry) {
  return static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
}

Result<platform::UniqueFd> folder_of(Staging& staging, const fs::path& relative) {
  return io_result(platform::make_dirs_beneath(staging.root_fd, relative.parent_path()),
                   staging.root / relative.parent_path());
}

Status write_member(archive* data, archive_entry* entry, Staging& staging,
                    const std::string& to, const fs::path& deb) {
  const fs::path relative(to);
  const platform::UniqueFd dir = TRY(folder_of(staging, relative));
  const fs::path out = staging.root / relative;
  platform::UniqueFd fd =
      TRY(io_result(platform::create_file_at(dir, relative.filename().string()), out));
  // The reader gives more than the header's size when a sparse member maps a block beyond it (the
  // holes come back as zeros): only the declared size was counted against the cap.
  const std::uint64_t declared = declared_size(entry);
  std::uint64_t written = 0;
  std::array<char, kPiece> buffer;
  while (true) {
    const la_ssize_t n = archive_read_data(data, buffer.data(), buffer.size());
    if (n < 0) return fail(unreadable(deb, data));
    if (n == 0) break;
    const auto size = static_cast<std::uint64_t>(n);
    if (size > declared - written) return fail(oversized_entry_error());
    TRY(io_result(platform::write_all(fd, std::string_view(buffer.data(), size)), out));
    written += size;
  }
  const mode_t created = TRY(io_result(platform::file_mode(fd), out));
  const mode_t mode = archive_file_mode(created, static_cast<mode_t>(archive_entry_perm(entry)));
  if (mode != created) TRY(io_result(platform::set_file_mode(fd, mode), out));
  TRY(io_result(fd.close(), out));
  staging.files.push_back(relative);
  return ok();
}

Status make_link(Staging& staging, const std::string& to, std::string_view target,
                 std::string_view member) {
  if (!link_text_stays_inside(to, target)) {
    return fail(unsafe(fmt::format("klasörün dışını gösteren bir bağlantı içeriyor ({})", target),
                       member));
  }
  const fs::path relative(to);
  const platform::UniqueFd dir = TRY(folder_of(staging, relative));
  TRY(io_result(platform::create_link_at(dir, relative.filename().string(), target),
                staging.root / relative));
  staging.links.push_back(to);
  return ok();
}

Status make_hard_link(Staging& staging, const std::string& to, std::string_view hard,
                      std::string_view member) {
  const auto source = deb_member_path(hard);
  if (!source) return fail(unsafe("güvensiz bir sabit bağlantı içeriyor", member));
  const auto it = staging.placed.find(*source);
  if (it == staging.placed.end()) {
    return fail(unsafe("yerleştirilmeyen bir dosyaya sabit bağlantı içeriyor", member));
  }
  const fs::path from(it->second);
  const fs::path relative(to);
  const platform::UniqueFd from_dir = TRY(folder_of(staging, from));
  const platform::UniqueFd dir = TRY(folder_of(staging, relative));
  TRY(io_result(platform::hard_link_at(from_dir, from.filename().string(), dir,
                                       relative.filename().string()),
                staging.root / relative));
  staging.files.push_back(relative);
  return ok();
}

// One entry of data.tar: checked whatever it is, placed when the mapping wants it.
Status take_entry(archive* data, archive_entry* entry, const DebLayout& layout, Staging& staging,
                  const fs::path& deb) {
  const char* raw = archive_entry_pathname(entry);
  const std::string_view name = raw != nullptr ? raw : "";
  const auto member = deb_member_path(name);
  if (!member) return fail(unsafe("güvensiz bir yol içeriyor", name));
  const char* hard = archive_entry_hardlink(entry);
  const auto type = archive_entry_filetype(entry);
  if (hard == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    return fail(unsafe("bir aygıt, FIFO ya da soket içeriyor", name));
  }
  if (hard == nullptr && type == AE_IFREG) {
    // Counted before a byte is read: a member that would pass the cap is never unpacked.
    const std::uint64_t size = declared_size(entry);
    if (size > staging.max_bytes - std::min(staging.total, staging.max_bytes)) {
      return fail(extraction_cap_error(staging.max_bytes));
    }
    staging.total += size;
  }
  if (member->empty() || type == AE_IFDIR) return ok();
  const auto to = map_deb_member(layout.rules, *member);
  if (!to) return ok();

  if (hard != nullptr) {
    TRY(make_hard_link(staging, *to, hard, name));
  } else if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    TRY(make_link(staging, *to, target != nullptr ? target : "", name));
  } else {
    TRY(write_member(data, entry, staging, *to, deb));
  }
  staging.placed[*member] = *to;
  return ok();
}

// The data member is read straight out of the outer archive.
struct DataSource {
  archive* outer = nullptr;
  std::array<char, kPiece> buffer{};
};

la_ssize_t read_data_member(archive* /*inner*/, void* source, const void** out) {
  auto* s = static_cast<DataSource*>(source);
  *out = s->buffer.data();
  return archive_read_data(s->outer, s->buffer.data(), s->buffer.size());
}

// Hands every entry of the package's data member to `take`, in archive order. `deb` names the
// package in the errors.
using EntryTake = std::function<Status(archive* data, archive_entry* entry)>;

Status each_data_entry(archive* outer, const fs::path& deb, const EntryTake& take) {
  ArchivePtr data(archive_read_new());
  if (!data) return fail(AppError::internal("libarchive"));
  for (auto support : {archive_read_support_filter_gzip, archive_read_support_filter_xz,
                       archive_read_support_filter_zstd, archive_read_support_filter_bzip2,
                       archive_read_support_filter_lzma}) {
    support(data.get());  // a filter built without its library is only missing, not fatal
  }
  archive_read_support_format_tar(data.get());
  DataSource source{outer, {}};
  if (archive_read_open(data.get(), &source, nullptr, read_data_member, nullptr) != ARCHIVE_OK) {
    return fail(unreadable(deb, data.get()));
  }
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(data.get(), &entry);
    if (r == ARCHIVE_EOF) return ok();
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(unreadable(deb, data.get()));
    TRY(take(data.get(), entry));
  }
}

// The outer `ar` archive, opened, handed to each_data_entry for its one data member.
Status each_package_entry(archive* outer, const fs::path& deb, const EntryTake& take) {
  bool data_seen = false;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(outer, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(unreadable(deb, outer));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !std::string_view(name).starts_with("data.tar")) continue;
    if (data_seen) {
      return fail(AppError::internal(
          fmt::format("deb açılamadı ({}): birden fazla data.tar üyesi", deb.string())));
    }
    data_seen = true;
    TRY(each_data_entry(outer, deb, take));
  }
  if (!data_seen) {
    return fail(
        AppError::internal(fmt::format("deb açılamadı ({}): data.tar üyesi yok", deb.string())));
  }
  return ok();
}

Status unpack_deb(const fs::path& deb, const DebLayout& layout, Staging& staging) {
  ArchivePtr outer(archive_read_new());
  if (!outer) return fail(AppError::internal("libarchive"));
  archive_read_support_format_ar(outer.get());
  if (archive_read_open_filename(outer.get(), deb.c_str(), kPiece) != ARCHIVE_OK) {
    return fail(unreadable(deb, outer.get()));
  }
  return each_package_entry(outer.get(), deb, [&](archive* data, archive_entry* entry) {
    return take_entry(data, entry, layout, staging, deb);
  });
}

Status finish_links(Staging& staging, const DebLayout& layout) {
  for (const DebLink& link : layout.links) {
    TRY(make_link(staging, std::string(link.path), link.target, link.path));
  }
  // Checked once more with every link in place: one link may lead up through another.
  for (const std::string& link : staging.links) {
    if (!link_resolves_inside(staging.root, link)) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(staging.root / link, ec);
      return fail(unsafe(
          fmt::format("klasörün dışını gösteren bir bağlantı içeriyor ({})", target.string()),
          link));
    }
  }
  return ok();
}

Status require_executable(const Staging& staging, const std::vector<fs::path>& executables) {
  if (executables.empty()) return ok();
  for (const fs::path& candidate : executables) {
    std::error_code ec;
    if (fs::is_regular_file(staging.root / candidate, ec)) return ok();
  }
  return fail(AppError::not_found(
      fmt::format("paketlerde {} yok", executables.front().string())));
}

// Where the loader looks for a file's libraries before the system's folders.
std::vector<fs::path> own_search_dirs(const platform::ElfNeeds& needs, const fs::path& folder) {
  std::vector<fs::path> dirs;
  for (std::string dir : needs.search_dirs) {
    for (const std::string_view token : {"${ORIGIN}", "$ORIGIN"}) {
      if (dir.starts_with(token)) dir = folder.string() + dir.substr(token.size());
    }
    if (dir.find('$') != std::string::npos || !fs::path(dir).is_absolute()) continue;
    dirs.emplace_back(dir);
  }
  return dirs;
}

bool library_at(const fs::path& file, std::uint8_t elf_class, std::uint16_t machine) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  const auto needs = platform::read_elf_needs(file);
  return needs && *needs && (*needs)->elf_class == elf_class && (*needs)->machine == machine;
}

Status check_system_files(std::span<const DebSystemFile> files,
                          const std::vector<fs::path>& executables) {
  for (const DebSystemFile& file : files) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(file.path), ec)) continue;
    return fail(AppError::not_installed(fmt::format(
        "{} dosyası ({} için; dağıtım paketi: {})", file.path,
        executables.empty() ? std::string("paket") : executables.front().string(), file.package)));
  }
  return ok();
}

}  // namespace

DebLayout deb_layout(PackageKind kind) {
  switch (kind) {
    case PackageKind::Nginx:
      return {kNginxRules, {}, {}};
    case PackageKind::Php:
      return {kPhpRules, {}, {}};
    case PackageKind::Mariadb:
      return {kMariadbRules, kMariadbLinks, {}};
    case PackageKind::Node:
      return {kNodeRules, {}, kNodeSystemFiles};
    case PackageKind::Composer:
      return {kComposerRules, {}, {}};
    case PackageKind::Cacert:
    case PackageKind::Wpcli:
    case PackageKind::Phpmyadmin:
      break;
  }
  return {};
}

std::optional<std::string> map_deb_member(std::span<const DebRule> rules,
                                          std::string_view member) {
  const std::string path(member);
  for (const DebRule& rule : rules) {
    const std::string_view to = rule.to;
    if (rule.from.ends_with('/')) {
      if (!member.starts_with(rule.from) || member.size() == rule.from.size()) continue;
      return std::string(to) + std::string(member.substr(rule.from.size()));
    }
    if (::fnmatch(std::string(rule.from).c_str(), path.c_str(), FNM_PATHNAME | FNM_PERIOD) != 0) {
      continue;
    }
    if (to.empty()) return std::nullopt;
    if (to == "./") return path.substr(path.rfind('/') + 1);
    if (to.ends_with('/')) return std::string(to) + path.substr(path.rfind('/') + 1);
    return std::string(to);
  }
  return std::nullopt;
}

std::optional<std::string> deb_member_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
  std::vector<std::string> kept;
  for (const std::string_view part : path_parts(name)) {
    if (part == ".") continue;
    if (part == "..") return std::nullopt;
    kept.emplace_back(part);
  }
  return join_parts(kept);
}

Result<std::string> read_deb_member(std::string_view deb, std::string_view member,
                                    std::uint64_t max_bytes, const fs::path& label) {
  const auto wanted = deb_member_path(member);
  if (!wanted || wanted->empty()) return fail(unsafe("üyesi", member));
  ArchivePtr outer(archive_read_new());
  if (!outer) return fail(AppError::internal("libarchive"));
  archive_read_support_format_ar(outer.get());
  if (archive_read_open_memory(outer.get(), deb.data(), deb.size()) != ARCHIVE_OK) {
    return fail(unreadable(label, outer.get()));
  }
  std::optional<std::string> found;
  TRY(each_package_entry(outer.get(), label, [&](archive* data, archive_entry* entry) -> Status {
    const char* name = archive_entry_pathname(entry);
    if (found || name == nullptr || deb_member_path(name) != wanted) return ok();
    if (archive_entry_filetype(entry) != AE_IFREG) return fail(unsafe("düz dosya değil", name));
    std::string bytes;
    std::array<char, kPiece> buffer;
    while (true) {
      const la_ssize_t n = archive_read_data(data, buffer.data(), buffer.size());
      if (n < 0) return fail(unreadable(label, data));
      if (n == 0) break;
      if (static_cast<std::uint64_t>(n) > max_bytes - bytes.size()) {
        return fail(extraction_cap_error(max_bytes));
      }
      bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    found = std::move(bytes);
    return ok();
  }));
  if (!found) {
    return fail(AppError::not_found(fmt::format("{} ({})", member, label.string())));
  }
  return std::move(*found);
}

Status install_debs(const DebInstall& install, const fs::path& target) {
  const fs::path folder = TRY(begin_staging(target));
  Staging staging;
  staging.root = folder;
  staging.max_bytes = install.max_bytes;
  Status done = [&]() -> Status {
    staging.root_fd = TRY(io_result(platform::open_dir(folder), folder));
    for (const fs::path& deb : install.files) TRY(unpack_deb(deb, install.layout, staging));
    TRY(finish_links(staging, install.layout));
    TRY(require_executable(staging, install.executables));
    TRY(check_shared_libraries(folder, staging.files, install.library_dirs,
                               install.library_owner));
    TRY(check_system_files(install.layout.system_files, install.executables));
    return publish_staging(folder, target);
  }();
  if (!done) {
    // Unlike a half-extracted zip, a refused package set is not worth keeping for the next call.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return done;
}

Status check_shared_libraries(const fs::path& root, std::span<const fs::path> files,
                              std::span<const fs::path> library_dirs, const LibraryOwner& owner) {
  const auto [native_class, native_machine] = platform::native_elf_identity();
  std::map<std::string, bool> found_in_system;
  for (const fs::path& file : files) {
    const fs::path full = root / file;
    const auto needs = platform::read_elf_needs(full);
    if (!needs) return fail(AppError::io(needs.error(), full));
    if (!*needs) continue;  // a script or a data file
    const platform::ElfNeeds& elf = **needs;
    if (elf.elf_class != native_class || (native_machine != 0 && elf.machine != native_machine)) {
      return fail(AppError::invalid_input(
          fmt::format("paketteki program bu makine için değil: {}", file.string())));
    }
    const std::vector<fs::path> own = own_search_dirs(elf, full.parent_path());
    for (const std::string& library : elf.needed) {
      bool found = false;
      for (const fs::path& dir : own) {
        if (library_at(dir / library, elf.elf_class, elf.machine)) found = true;
      }
      if (!found) {
        const auto cached = found_in_system.find(library);
        if (cached != found_in_system.end()) {
          found = cached->second;
        } else {
          for (const fs::path& dir : library_dirs) {
            if (library_at(dir / library, elf.elf_class, elf.machine)) {
              found = true;
              break;
            }
          }
          found_in_system[library] = found;
        }
      }
      if (found) continue;
      std::optional<std::string> provider;
      if (owner) provider = owner(library);
      return fail(AppError::not_installed(
          fmt::format("{} kitaplığı ({} için{})", library, file.string(),
                      provider ? "; dağıtım paketi: " + *provider : std::string())));
    }
  }
  return ok();
}

}  // namespace velnar
