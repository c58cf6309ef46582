/*
 * Builds the self-updater's test fixtures by running minisign and zip through the shell, throwing
 * std::runtime_error when a command or file read fails. make_signing_key, minisign_sign and
 * package_zip pass their work through files, the last two in a TempDir. localhost_tls gets a
 * localhost certificate from the program's own authority code. UpdateFeed ties these together: its
 * constructor makes the key pair, the TLS files, the HTTPS loopback server and updater.json.
 * offer, offer_nothing and fail_feed each replace the route at the feed path, so whichever ran
 * last decides the next request's answer.
 */
#include "tests/support/update_fixture.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>
#include <stdexcept>

#include "platform/fd.hpp"
#include "platform/bytes.hpp"
#include "services/tls.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar::test {

namespace fs = std::filesystem;

namespace {

// Any nonzero status, including a missing command, throws with the whole command text so the
// failing step shows.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string read(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) throw std::runtime_error("cannot read " + path.string());
  return *text;
}

// Single-quotes for the shell; each embedded quote closes the quoting, adds an escaped quote and
// reopens, so it's becomes 'it'\''s'.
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
  // -W makes a key without a password and -f overwrites existing key files, so a second call on
  // the same folder succeeds.
  run(fmt::format("minisign -G -W -f -p {} -s {} >/dev/null", quoted(key.public_file.string()),
                  quoted(key.secret_file.string())));
  const std::string file = read(key.public_file);
  // The libsodium length includes room for a terminating NUL, and the whole public-key file is
  // encoded, not only its key line.
  std::string encoded(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Trims at the NUL that sodium_bin2base64 writes, leaving only the base64 characters.
  encoded.resize(encoded.find('\0'));
  key.pubkey = encoded;
  return key;
}

std::string minisign_sign(const SigningKey& key, const std::string& data,
                          const std::string& trusted_comment, bool legacy) {
  const TempDir dir;
  write_file(dir / "data", data);
  // Without legacy the empty format argument leaves only extra spacing, which the shell ignores.
  run(fmt::format("minisign -S -W {} -s {} -t {} -m {} -x {} >/dev/null", legacy ? "-l" : "",
                  quoted(key.secret_file.string()), quoted(trusted_comment),
                  quoted((dir / "data").string()), quoted((dir / "data.minisig").string())));
  return read(dir / "data.minisig");
}

std::string package_zip(const std::string& version, const std::string& program,
                        std::size_t padding) {
  const TempDir dir;
  const fs::path bin = dir / ("velnar-" + version) / "bin";
  fs::create_directories(bin);
  if (padding > 0) {
    std::vector<unsigned char> noise(padding);
    if (!platform::random_bytes(noise)) throw std::runtime_error("no random bytes");
    write_file(dir / ("velnar-" + version) / "padding.bin",
               std::string(noise.begin(), noise.end()));
  }
  write_file(bin / "velnar", program);
  // Mode 0755 so that the program unpacked from the zip can be executed.
  fs::permissions(bin / "velnar", fs::perms(0755));
  // Zipping from inside the folder makes every archive path start at velnar-<version>/, not at the
  // temporary folder's path.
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

namespace {
constexpr const char* kFeedPath = "/stable/latest.json";
}

UpdateFeed::UpdateFeed(const fs::path& dir, bool layout)
    : m_dir(dir), m_config(dir / "updater.json") {
  m_key = make_signing_key(dir / "key");
  const TlsFiles tls = localhost_tls(dir / "etc");
  // The server presents the localhost certificate; the config's caFile lets the client verify it.
  m_server = std::make_unique<LoopbackHttpServer>(tls.certificate, tls.key);
  nlohmann::json config = {{"endpoint", m_server->url(kFeedPath)},
                           {"pubkey", m_key.pubkey},
                           {"caFile", tls.ca.string()}};
  if (layout) {
    const fs::path program = root() / "versions/0.2.0/bin/velnar";
    fs::create_directories(program.parent_path());
    write_file(program, "#!/bin/sh\n");
    // A relative target keeps current pointing at versions/0.2.0 under root wherever dir lies.
    fs::create_directory_symlink("versions/0.2.0", root() / "current");
    config["program"] = program.string();
  }
  write_file(m_config, config.dump());
  // The feed starts out offering nothing newer.
  offer_nothing();
}

UpdateFeed::~UpdateFeed() = default;

void UpdateFeed::offer(const std::string& version, const std::string& program,
                       const std::optional<std::string>& notes, std::size_t padding,
                       std::chrono::milliseconds piece_delay) {
  const std::string path = "/velnar-" + version + ".zip";
  const std::string package = package_zip(version, program, padding);
  // The package is routed before the feed names its URL, so a feed request never finds its package
  // missing.
  m_server->route(path, {.body = package, .piece_delay = piece_delay});
  nlohmann::json feed = {
      {"version", version},
      {"packages",
       {{"linux-x86_64",
         {{"url", m_server->url(path)},
          {"minisig", minisign_sign(m_key, package, "version:" + version)}}}}}};
  if (notes) feed["notes"] = *notes;
  m_server->route(kFeedPath, {.body = feed.dump()});
}

void UpdateFeed::offer_nothing() {
  // Reports 0.2.0, the layout's version, with no packages, so there is nothing to install.
  m_server->route(kFeedPath,
                  {.body = nlohmann::json{{"version", "0.2.0"}, {"packages", nlohmann::json::object()}}
                               .dump()});
}

void UpdateFeed::fail_feed(int status) {
  m_server->route(kFeedPath, {.status = status, .body = "unavailable"});
}

}  // namespace velnar::test
