/*
 * Builds .deb packages and hand-made tar streams in memory for tests. tar_writer opens a
 * libarchive writer whose output callback appends to a std::string, write_member turns each
 * DebMember into one entry, and tar_of closes the writer so the compressed stream is complete
 * before the string is returned. make_deb_with_data wraps debian-binary, a gzip control tar and
 * the data tar as members of a BSD ar archive, then hands the bytes to make_file.
 * sparse_member_tar writes ustar and pax blocks by hand without libarchive, and
 * installed_package_members rebuilds members from the files dpkg lists for an installed package.
 */
#include "tests/support/deb_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

namespace velnar::test {

namespace {

namespace fs = std::filesystem;

// These deleters let the Writer and Entry aliases free libarchive objects on every exit path,
// including the exceptions thrown by check.
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Writer = std::unique_ptr<archive, WriteFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// Any result other than ARCHIVE_OK throws, ARCHIVE_WARN included, and the message names the step;
// when libarchive has no error text the message shows "?".
void check(archive* a, int r, const char* what) {
  if (r != ARCHIVE_OK) {
    throw std::runtime_error(std::string(what) + ": " +
                             (archive_error_string(a) ? archive_error_string(a) : "?"));
  }
}

// This is the write callback given to archive_write_open, and its client data is the std::string
// passed there. Returning the full length tells libarchive that every byte was accepted.
la_ssize_t append(archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

Writer tar_writer(std::string& out, DebCompression compression) {
  Writer w(archive_write_new());
  check(w.get(), archive_write_set_format_pax_restricted(w.get()), "format");
  switch (compression) {
    case DebCompression::Xz: check(w.get(), archive_write_add_filter_xz(w.get()), "xz"); break;
    case DebCompression::Gzip:
      check(w.get(), archive_write_add_filter_gzip(w.get()), "gzip");
      // Big zero-filled members are written quickly at the lowest level.
      check(w.get(), archive_write_set_filter_option(w.get(), "gzip", "compression-level", "1"),
            "level");
      break;
    case DebCompression::Zstd: check(w.get(), archive_write_add_filter_zstd(w.get()), "zstd"); break;
    case DebCompression::None: break;
  }
  // With one byte in the last block the output is not padded to a whole block, so the string ends
  // where the archive does.
  check(w.get(), archive_write_set_bytes_in_last_block(w.get(), 1), "block");
  // The writer keeps a pointer to `out`, so `out` must outlive the writer; both callers scope the
  // writer inside the string's lifetime.
  check(w.get(), archive_write_open(w.get(), &out, nullptr, append, nullptr), "open");
  return w;
}

void write_member(archive* w, const DebMember& m) {
  Entry e(archive_entry_new());
  archive_entry_set_pathname(e.get(), m.path.c_str());
  archive_entry_set_uid(e.get(), 0);
  archive_entry_set_gid(e.get(), 0);
  archive_entry_set_uname(e.get(), "root");
  archive_entry_set_gname(e.get(), "root");
  // Owner, group and mtime are fixed for every member, so the output bytes depend only on the
  // members given.
  archive_entry_set_mtime(e.get(), 1700000000, 0);
  std::uint64_t size = 0;
  switch (m.type) {
    case DebMember::Type::File:
      archive_entry_set_filetype(e.get(), AE_IFREG);
      // A declared size smaller than the data is ignored. For example, 3 bytes of data with size 0
      // make a 3-byte entry, and with size 10 the entry is 10 bytes long, the last 7 of them
      // zeros.
      size = std::max<std::uint64_t>(m.size, m.data.size());
      break;
    case DebMember::Type::Dir: archive_entry_set_filetype(e.get(), AE_IFDIR); break;
    case DebMember::Type::Link:
      archive_entry_set_filetype(e.get(), AE_IFLNK);
      archive_entry_set_symlink(e.get(), m.link.c_str());
      break;
    case DebMember::Type::HardLink:
      // A hard link is a regular-file entry that carries the name of the member it repeats; its
      // size stays 0.
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_hardlink(e.get(), m.link.c_str());
      break;
    case DebMember::Type::Fifo: archive_entry_set_filetype(e.get(), AE_IFIFO); break;
    case DebMember::Type::CharDevice:
      archive_entry_set_filetype(e.get(), AE_IFCHR);
      // Every CharDevice member gets the same fixed device numbers.
      archive_entry_set_rdev(e.get(), makedev(1, 3));
      break;
  }
  archive_entry_set_perm(e.get(), m.mode);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
  check(w, archive_write_header(w, e.get()), "header");
  if (!m.data.empty() && archive_write_data(w, m.data.data(), m.data.size()) < 0) {
    throw std::runtime_error(archive_error_string(w));
  }
  // Past `data`, a zero-filled remainder in pieces (the writer will not pad it for us).
  static const std::string zeros(1 << 20, '\0');
  // For File members, size is at least data.size(), so this subtraction stays in range. For
  // example, size 3,000,000 with empty data writes chunks of 1,048,576, then 1,048,576, then
  // 902,848 bytes.
  for (std::uint64_t left = size - m.data.size(); left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    if (archive_write_data(w, zeros.data(), n) < 0) throw std::runtime_error(archive_error_string(w));
    left -= n;
  }
}

std::string tar_of(const std::vector<DebMember>& members, DebCompression compression) {
  std::string out;
  {
    Writer w = tar_writer(out, compression);
    for (const DebMember& m : members) write_member(w.get(), m);
    // Close is checked inside the block so the compression filter flushes its tail into `out`
    // before the writer is freed and the string is returned.
    check(w.get(), archive_write_close(w.get()), "close");
  }
  return out;
}

// The member name follows the compression, so a reader can pick the decompressor from the suffix.
const char* data_name(DebCompression compression) {
  switch (compression) {
    case DebCompression::Xz: return "data.tar.xz";
    case DebCompression::Gzip: return "data.tar.gz";
    case DebCompression::Zstd: return "data.tar.zst";
    case DebCompression::None: return "data.tar";
  }
  // This line is reached only for a value outside the enum.
  return "data.tar";
}

}  // namespace

FixtureFile make_deb(const fs::path& file, const std::string& package,
                     const std::vector<DebMember>& members, DebCompression compression) {
  return make_deb_with_data(file, package, tar_of(members, compression), data_name(compression));
}

FixtureFile make_deb_with_data(const fs::path& file, const std::string& package,
                               const std::string& data_tar, const std::string& data_member) {
  // Only the Package field varies; version, architecture, maintainer and description are the same
  // for every fixture.
  const std::string control =
      "Package: " + package + "\nVersion: 1.0-1\nArchitecture: amd64\nMaintainer: t <t@t>\n"
      "Description: fixture\n";
  // The control tar is always gzip, to match the control.tar.gz member name below.
  const std::string control_tar = tar_of({{"./control", control, 0644}}, DebCompression::Gzip);

  fs::create_directories(file.parent_path());
  std::string out;
  {
    Writer w(archive_write_new());
    // The outer container is a BSD-variant ar archive, unpadded like the tar streams.
    check(w.get(), archive_write_set_format_ar_bsd(w.get()), "ar");
    check(w.get(), archive_write_set_bytes_in_last_block(w.get(), 1), "block");
    check(w.get(), archive_write_open(w.get(), &out, nullptr, append, nullptr), "open");
    const std::string version = "2.0\n";
    // Members are written in a fixed order: debian-binary, then control, then data. The loop holds
    // pointers to the strings, which stay valid because all three outlive it.
    for (const auto& [name, bytes] :
         std::initializer_list<std::pair<const char*, const std::string*>>{
             {"debian-binary", &version},
             {"control.tar.gz", &control_tar},
             {data_member.c_str(), &data_tar}}) {
      Entry e(archive_entry_new());
      archive_entry_set_pathname(e.get(), name);
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_perm(e.get(), 0644);
      archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes->size()));
      archive_entry_set_mtime(e.get(), 1700000000, 0);
      check(w.get(), archive_write_header(w.get(), e.get()), "ar header");
      if (archive_write_data(w.get(), bytes->data(), bytes->size()) < 0) {
        throw std::runtime_error(archive_error_string(w.get()));
      }
    }
    check(w.get(), archive_write_close(w.get()), "ar close");
  }
  return make_file(file, out);
}

std::string sparse_member_tar(const std::string& path, std::uint64_t declared,
                              std::uint64_t block_at, const std::string& block) {
  // A ustar header: fields in octal, the checksum taken over the block with its own field blank.
  const auto header = [](const std::string& name, std::uint64_t size, char type) {
    // The 512-byte header starts zero-filled. The name is cut to 99 bytes so the 100-byte name
    // field keeps at least one NUL.
    std::string h(512, '\0');
    name.copy(h.data(), std::min<std::size_t>(name.size(), 99));
    // Each numeric field gets width-1 zero-padded octal digits and keeps its last byte NUL. For
    // example, octal(100, 8, 0644) writes "0000644" followed by a NUL.
    const auto octal = [&](std::size_t at, std::size_t width, std::uint64_t value) {
      std::ostringstream text;
      text << std::oct << std::setw(static_cast<int>(width) - 1) << std::setfill('0') << value;
      h.replace(at, width - 1, text.str());
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, size);
    octal(136, 12, 1700000000);
    // The checksum field must read as eight spaces while the sum is taken.
    h.replace(148, 8, 8, ' ');
    h[156] = type;
    h.replace(257, 6, std::string("ustar\0", 6));  // the magic, then the version
    h.replace(263, 2, "00");
    unsigned sum = 0;
    for (const char c : h)
      sum += static_cast<unsigned char>(c);
    // Six octal digits go in first, then the NUL the field started with, then one space left from
    // the blanking.
    octal(148, 7, sum);
    return h;
  };
  const auto padded = [](std::string bytes) {
    // The size is rounded up to whole 512-byte blocks: 70 bytes become 512, 512 stays 512 and 0
    // stays 0.
    bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
    return bytes;
  };
  // A pax record: its own length in decimal, counted with the digits themselves.
  const auto record = [](const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    // The loop searches for a length that counts its own digits. For " GNU.sparse.numblocks=1\n"
    // (24 bytes) it tries 25, which gives 2+24=26, then settles on 26, giving the record "26
    // GNU.sparse.numblocks=1\n".
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length)
      ++length;
    return std::to_string(length) + body;
  };
  // The map holds one "offset,size" pair; the full length appears only in GNU.sparse.size.
  const std::string attributes =
      record("GNU.sparse.size", std::to_string(declared)) + record("GNU.sparse.numblocks", "1") +
      record("GNU.sparse.map", std::to_string(block_at) + "," + std::to_string(block.size()));
  // The archive is laid out as a pax 'x' header with its records, then the member's ustar header
  // sized to just the stored block, then the block, then two zero blocks that end the archive.
  return header("./PaxHeaders/member", attributes.size(), 'x') + padded(attributes) +
         header(path, block.size(), '0') + padded(block) + std::string(1024, '\0');
}

std::vector<DebMember> installed_package_members(const std::string& package) {
  std::ifstream list("/var/lib/dpkg/info/" + package + ".list");
  // The plain package name is tried first, then the amd64-qualified list file.
  if (!list) list.open("/var/lib/dpkg/info/" + package + ":amd64.list");
  if (!list) throw std::runtime_error("not installed: " + package);
  std::vector<DebMember> members;
  for (std::string path; std::getline(list, path);) {
    // Blank lines and the root entry "/." are skipped.
    if (path.empty() || path == "/.") continue;
    struct stat st {};
    // lstat reports links as links rather than following them. Listed paths that are now missing,
    // and all directories, are skipped.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    DebMember m;
    // A listed "/usr/bin/x" becomes the member path "./usr/bin/x".
    m.path = "." + path;
    // The setuid, setgid and sticky bits are kept along with the permissions.
    m.mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
      m.type = DebMember::Type::Link;
      m.link = fs::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
      m.data = read_file(path);
    } else {
      // Entries that are neither links nor regular files, such as devices, fifos and sockets, are
      // left out.
      continue;
    }
    members.push_back(std::move(m));
  }
  return members;
}

}  // namespace velnar::test
