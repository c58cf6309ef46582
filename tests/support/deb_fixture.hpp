#pragma once
// .deb files for tests, written with libarchive: an ar archive holding debian-binary, a
// control.tar.gz with a control file and a data.tar.* with the members given, in this order.
// Hostile members (devices, links out, ".." names, huge files) can be written as well.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/package_fixture.hpp"

namespace velnar::test {

struct DebMember {
  enum class Type { File, Dir, Link, HardLink, Fifo, CharDevice };
  std::string path;  // stored as given ("./usr/bin/x")
  std::string data = {};
  mode_t mode = 0644;
  Type type = Type::File;
  std::string link = {};       // Link: its text; HardLink: the member it repeats
  std::uint64_t size = 0;      // File: a declared size bigger than `data`, padded with zeros
};

enum class DebCompression { Xz, Gzip, Zstd, None };

// Writes the package; throws on failure.
FixtureFile make_deb(const std::filesystem::path& file, const std::string& package,
                     const std::vector<DebMember>& members,
                     DebCompression compression = DebCompression::Xz);

// The same with a data member given whole (its bytes and its name, "data.tar" for no
// compression).
FixtureFile make_deb_with_data(const std::filesystem::path& file, const std::string& package,
                               const std::string& data_tar,
                               const std::string& data_member = "data.tar");

// An uncompressed data.tar of one sparse member `path` (GNU sparse format 0.1 in pax records)
// whose header declares `declared` bytes and whose map puts `block` at `block_at`: a reader that
// trusts the map returns the holes before the block as zeros, past the declared size.
std::string sparse_member_tar(const std::string& path, std::uint64_t declared,
                              std::uint64_t block_at, const std::string& block);

// The members of an installed package as dpkg lists it: every file and link it owns, read from
// the system (folders are left to the reader).
std::vector<DebMember> installed_package_members(const std::string& package);

}  // namespace velnar::test
