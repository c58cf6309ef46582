// Update signatures made by Debian's minisign with a key pair made here: only a package signed
// with the program's key, unchanged, for the feed's version, is taken.
#include "desktop/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "tests/support/update_fixture.hpp"

namespace velnar {
namespace {

TEST(Minisign, OnlyAnUnchangedPackageOfTheKeyAndVersionIsTaken) {
  const test::TempDir dir;
  // Two key pairs: only key's public key is passed to verify_minisign. other signs the package in
  // one row.
  const auto key = test::make_signing_key(dir / "key");
  const auto other = test::make_signing_key(dir / "other");
  const std::string package = test::package_zip("0.3.0", "#!/bin/sh\nexit 0\n");
  // The trusted comment carries the version the feed must match, plus a file name.
  const std::string good = test::minisign_sign(key, package, "version:0.3.0 file:velnar.zip");

  struct Row {
    const char* name;
    std::function<void(std::string& data, std::string& sig, std::string& version)> change;
    bool taken;
  };
  // Replaces line index (counted from 0) without its newline. Index 1 is the signature line and
  // index 2 is the trusted comment line.
  auto replace_line = [](std::string& sig, int index, const std::string& line) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i)
      start = sig.find('\n', start) + 1;
    sig.replace(start, sig.find('\n', start) - start, line);
  };
  // Besides the good signature, the legacy format and CRLF line ends are taken. A changed byte, an
  // edited trusted comment, another key, a wrong version, a version that only starts with 0.3.0,
  // an empty minisig and a broken signature line are all refused.
  const Row rows[] = {
      {"good", [](auto&, auto&, auto&) {}, true},
      {"legacy format",
       [&](auto& data, auto& sig, auto&) { sig = test::minisign_sign(key, data, "version:0.3.0", true); },
       true},
      {"CRLF line ends",
       [](auto&, auto& sig, auto&) {
         std::string crlf;
         for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         sig = crlf;
       },
       true},
      {"one flipped byte", [](auto& data, auto&, auto&) { data[data.size() / 2] ^= 0x01; }, false},
      {"edited trusted comment",
       [&](auto&, auto& sig, auto&) { replace_line(sig, 2, "trusted comment: version:0.3.0 file:x"); },
       false},
      {"another key",
       [&](auto& data, auto& sig, auto&) { sig = test::minisign_sign(other, data, "version:0.3.0"); },
       false},
      {"signed for another version", [](auto&, auto&, auto& version) { version = "0.4.0"; }, false},
      {"version only as a prefix",
       [&](auto& data, auto& sig, auto&) { sig = test::minisign_sign(key, data, "version:0.3.0.1"); },
       false},
      {"no minisig", [](auto&, auto& sig, auto&) { sig.clear(); }, false},
      {"garbage signature line", [&](auto&, auto& sig, auto&) { replace_line(sig, 1, "!!!"); }, false},
  };
  // Each row starts from fresh copies of the package, the good signature and the version, so no
  // change reaches the next row.
  for (const Row& row : rows) {
    std::string data = package;
    std::string sig = good;
    std::string version = "0.3.0";
    row.change(data, sig, version);
    const Status verified = verify_minisign(key.pubkey, sig, data, version);
    EXPECT_EQ(verified.has_value(), row.taken) << row.name;
    // Every refusal carries the code "download" and a message containing "signature:".
    if (!verified) {
      EXPECT_EQ(verified.error().code(), "download") << row.name;
      EXPECT_TRUE(verified.error().message().find("signature:") != std::string::npos) << row.name;
    }
  }
  // A key that is no minisign key refuses everything.
  EXPECT_FALSE(verify_minisign("bm90IGEga2V5", good, package, "0.3.0"));
}

}  // namespace
}  // namespace velnar
