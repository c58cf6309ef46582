#include "tests/support/update_fixture.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/fd.hpp"
#include "services/tls.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

namespace fs = std::filesystem;

namespace {

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string read(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) throw std::runtime_error("cannot read " + path.string());
  return *text;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

SigningKey make_signing_key(const fs::path& dir) {
  fs::create_directories(dir);
  SigningKey key{dir / "key.pub", dir / "key.sec", {}};
  run(fmt::format("minisign -G -W -f -p {} -s {} >/dev/null", quoted(key.public_file.string()),
                  quoted(key.secret_file.string())));
  const std::string file = read(key.public_file);
  std::string encoded(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  key.pubkey = encoded;
  return key;
}

std::string minisign_sign(const SigningKey& key, const std::string& data,
                          const std::string& trusted_comment, bool legacy) {
  const TempDir dir;
  write_file(dir / "data", data);
  run(fmt::format("minisign -S -W {} -s {} -t {} -m {} -x {} >/dev/null", legacy ? "-l" : "",
                  quoted(key.secret_file.string()), quoted(trusted_comment),
                  quoted((dir / "data").string()), quoted((dir / "data.minisig").string())));
  return read(dir / "data.minisig");
}

std::string package_zip(const std::string& version, const std::string& program) {
  const TempDir dir;
  const fs::path bin = dir / ("velnar-" + version) / "bin";
  fs::create_directories(bin);
  write_file(bin / "velnar", program);
  fs::permissions(bin / "velnar", fs::perms(0755));
  run(fmt::format("cd {} && zip -q -r package.zip {}", quoted(dir.path().string()),
                  quoted("velnar-" + version)));
  return read(dir / "package.zip");
}

TlsFiles localhost_tls(const fs::path& etc) {
  if (!ensure_local_ca(etc)) throw std::runtime_error("cannot make the authority");
  auto site = ensure_site_certificate(etc, "localhost");
  if (!site) throw std::runtime_error("cannot make the localhost certificate");
  return {site->certificate, site->key, ca_cert_path(etc)};
}

}  // namespace velnar::test
