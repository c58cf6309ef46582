#pragma once
// Components made of the distribution's packages. A .deb file is an `ar` archive whose data.tar.*
// member holds the package's files under their system paths (./usr/sbin/nginx); both layers are
// read with libarchive. A per-kind mapping takes from them only what the component needs and puts
// it where the runtime scan and the configuration writers look (nginx/<v>/nginx,
// php/<v>/ext/curl.so, mariadb/<v>/bin/mariadbd, ...), so that nothing under /usr is used at run
// time. Everything is unpacked into the staging folder of the zip extraction, under its rules: no
// path outside it, no device or fifo, no mode beyond 0755, links kept only when they resolve
// inside it, the size cap, one no-replace rename at the end. Before that rename every placed
// program and module must find its shared libraries on the system's library path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "components/manifest.hpp"

namespace velnar {

// The distribution's package that nginx's program came from, kept in the component's folder under
// this name: the grant that lets the program bind the low ports proves it is that package's.
inline constexpr std::string_view kNginxPackageFile = "nginx.deb";

// One line of a mapping. `from` is a path inside the package without the leading "./", where "*"
// and "[...]" match within one path part; a `from` ending in "/" takes the whole folder below it.
// `to` is the path in the component's folder; a `to` ending in "/" keeps the file's own name (or,
// for a folder rule, the path below the folder), "./" puts the file at the top of the folder
// under its own name, and an empty `to` leaves the member out (for a file rule that comes
// before a folder rule taking the rest).
struct DebRule {
  std::string_view from;
  std::string_view to;
};

// A link the component needs that no package holds: `path` in the component's folder, pointing to
// `target` (relative to the link's folder).
struct DebLink {
  std::string_view path;
  std::string_view target;
};

// A file of the system the component's programs read by its absolute path, compiled into them,
// and the distribution package that holds it: it cannot come along into the folder, so it must
// be there.
struct DebSystemFile {
  std::string_view path;
  std::string_view package;
};

struct DebLayout {
  std::span<const DebRule> rules;
  std::span<const DebLink> links;
  std::span<const DebSystemFile> system_files;
};

// The mapping of a kind: nginx (the binary, mime.types, fastcgi_params), php (php-cgi, php, the
// extension modules in ext/ under the names their ini files load), mariadb (bin/ with the server
// and the install, admin, client and dump programs, share/mysql for the install program, and the
// sbin/mariadbd the install program looks for), node (the binary and libnode beside it),
// composer (the launcher in bin/ and every library under share/php, the CA bundle link left
// out). Other kinds have none.
DebLayout deb_layout(PackageKind kind);

// Where a package member lands: the first rule that matches, or none.
std::optional<std::string> map_deb_member(std::span<const DebRule> rules, std::string_view member);

// A member name made relative and checked: "./usr/bin/x" -> "usr/bin/x"; "." and "./" -> "" (the
// package's root). None for an absolute name, a ".." part, or a NUL.
std::optional<std::string> deb_member_path(std::string_view name);

// Who provides a missing library, when the package system knows (see dpkg_owner).
using LibraryOwner = std::function<std::optional<std::string>(std::string_view library)>;

struct DebInstall {
  std::vector<std::filesystem::path> files;  // the .deb files, unpacked in this order
  DebLayout layout;
  // The component's program (the runtime scan's candidates): one of them must be placed.
  std::vector<std::filesystem::path> executables;
  std::uint64_t max_bytes = 0;  // the most bytes the packages' files may add up to
  std::vector<std::filesystem::path> library_dirs;  // the system's loader path
  LibraryOwner library_owner;                       // may be empty
};

// Unpacks the packages into the staging folder of `target`, checks the shared libraries of every
// placed ELF file, and moves the folder to `target` (which must not exist). Errors:
// InvalidInput "hedef zaten var: {}"; Internal "deb açılamadı ({}): {}" when an archive does not
// read; InvalidInput naming the member for an unsafe one (an absolute or ".." name, a device,
// fifo or socket, a link that leaves the folder); Io "arşivin açılmış boyutu {} bayt sınırını
// aşıyor" past the cap; Io "File is larger than its declared uncompressed size" for a member
// that gives more bytes than its header declares; NotFound naming a file the component needs that
// no package held; NotInstalled naming a missing library, the file that needs it and, when known,
// its package; NotInstalled naming a missing system file of the layout and its package. Nothing
// reaches the target on any error, and the staging folder is removed.
[[nodiscard]] Status install_debs(const DebInstall& install, const std::filesystem::path& target);

// The bytes of the regular file `member` ("usr/sbin/nginx", with or without "./") in the data of
// the package `deb` (its bytes; `label` names it in the errors). Internal when the package does not
// read; InvalidInput when that member is not a regular file; Io past `max_bytes`; NotFound when the
// package has no such member.
[[nodiscard]] Result<std::string> read_deb_member(std::string_view deb, std::string_view member,
                                                  std::uint64_t max_bytes,
                                                  const std::filesystem::path& label);

// The libraries of the ELF files among `files` (relative to `root`) that the loader would not
// find: the files' own search folders ($ORIGIN is their folder) and then `library_dirs`, a
// library counting only when it is an ELF file of the same class and machine. NotInstalled for
// the first one missing; Io when a file cannot be read.
[[nodiscard]] Status check_shared_libraries(const std::filesystem::path& root,
                                            std::span<const std::filesystem::path> files,
                                            std::span<const std::filesystem::path> library_dirs,
                                            const LibraryOwner& owner);

}  // namespace velnar
