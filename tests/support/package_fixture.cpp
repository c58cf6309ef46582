/*
 * Builds test package files and the manifest that names them. make_zip and make_file write files,
 * and describe_file reads each one back for its byte size and lowercase hex SHA-256.
 * fixture_package copies that size and digest into a Package, and manifest_text writes a list of
 * packages as a schema-1 document. The digest is taken from the bytes on disk, so it matches what
 * a download of that file would deliver.
 */
#include "tests/support/package_fixture.hpp"

#include <openssl/evp.h>
#include <zip.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

namespace fs = std::filesystem;

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("EVP_Digest failed");
  }
  // Each digest byte becomes two hex digits, high nibble first: 0x3f gives "3f", so a 32-byte
  // SHA-256 digest gives 64 characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

FixtureFile describe_file(const fs::path& path) {
  const std::string bytes = read_file(path);
  return {path, bytes.size(), sha256_hex(bytes)};
}

FixtureFile describe_bytes(const std::string& bytes) {
  return {{}, bytes.size(), sha256_hex(bytes)};
}

FixtureFile make_file(const fs::path& path, const std::string& content) {
  write_file(path, content);
  return describe_file(path);
}

FixtureFile make_zip(const fs::path& path, const std::vector<ZipEntrySpec>& entries) {
  fs::create_directories(path.parent_path());
  int error = 0;
  // ZIP_TRUNCATE makes a rerun start from an empty archive instead of adding entries to one left
  // at the same path.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("zip_open failed");
  // On any failed step the archive is discarded unwritten, and libzip's error text for it is put
  // into the exception.
  auto check = [&](bool good, const std::string& what) {
    if (!good) {
      const std::string message = what + ": " + zip_strerror(zip);
      zip_discard(zip);
      throw std::runtime_error(message);
    }
  };
  for (const ZipEntrySpec& e : entries) {
    zip_int64_t index = -1;
    // Names default to libzip's guess of their encoding; cp437 forces code page 437 instead.
    const zip_flags_t encoding = e.cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_GUESS;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(zip, e.name.c_str(), encoding);
    } else {
      // The archive keeps its own copy of the bytes until it is written.
      zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
      check(source != nullptr, "zip_source_buffer");
      index = zip_file_add(zip, e.name.c_str(), source, encoding);
      // A source that zip_file_add rejects still belongs to the caller and is freed here; once
      // added, the archive owns it.
      if (index < 0) zip_source_free(source);
    }
    check(index >= 0, "add " + e.name);
    const auto i = static_cast<zip_uint64_t>(index);
    if (e.stored) check(zip_set_file_compression(zip, i, ZIP_CM_STORE, 0) == 0, "store");
    if (e.unix_mode) {
      // The Unix mode goes in the upper 16 bits of the external attributes, so 0100755 is stored
      // as 0100755 << 16.
      check(zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16) == 0,
            "mode");
    }
  }
  // libzip writes and compresses the entries only at close; if that fails the archive is discarded
  // like any other failed step.
  check(zip_close(zip) == 0, "zip_close");
  return describe_file(path);
}

Package fixture_package(PackageKind kind, std::string version, PackageFormat format,
                        std::string name, const FixtureFile& file, std::vector<std::string> urls,
                        bool is_default) {
  Package p;
  p.kind = kind;
  p.version = std::move(version);
  p.is_default = is_default;
  p.format = format;
  p.file = std::move(name);
  p.size = file.size;
  p.sha256 = file.sha256;
  p.sha256_source = "test fixture";
  p.urls = std::move(urls);
  return p;
}

std::string manifest_text(const std::vector<Package>& packages) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Package& p : packages) {
    nlohmann::ordered_json item = {
        {"kind", enum_text(p.kind)}, {"default", p.is_default}, {"format", enum_text(p.format)}};
    // Each format writes only its own fields: a system package its path, a deb its packages plus
    // optional dependency rules, and every other format a download with version, file, size,
    // digest, digest source and URLs.
    if (p.format == PackageFormat::System) {
      item["path"] = p.system_path.string();
    } else if (p.format == PackageFormat::Deb) {
      item["debs"] = p.debs;
      if (p.dependencies) {
        item["dependencies"] = {{"follow", p.dependencies->follow},
                                {"leaveOut", p.dependencies->leave_out}};
      }
    } else {
      item["version"] = p.version;
      item["file"] = p.file;
      item["size"] = p.size;
      item["sha256"] = p.sha256;
      item["sha256Source"] = p.sha256_source;
      item["urls"] = p.urls;
    }
    list.push_back(std::move(item));
  }
  // ordered_json keeps keys in insertion order, so the text lists schema before packages and each
  // item's keys as they were built above.
  return dump_json(nlohmann::ordered_json{{"schema", 1}, {"packages", list}}, 2);
}

}  // namespace velnar::test
