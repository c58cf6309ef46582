/*
 * Checks the byte helpers against fixed answers: hex writes each byte as two lower-case digits,
 * high nibble first, and Sha256 must give the same known digests whether text is fed in pieces
 * through update and read once with finish, or hashed whole by sha256_hex. The inputs include
 * empty input, a million bytes and a text with a zero byte inside.
 */
#include "platform/bytes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velnar::platform {
namespace {

TEST(Hex, LowerCaseHighNibbleFirst) {
  const std::vector<std::pair<std::vector<unsigned char>, std::string>> cases = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xf0}, "0ff0"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef"},
      {{0xff, 0x7f, 0x80}, "ff7f80"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(hex(bytes), text) << text;
  }
}

TEST(Sha256, StreamedPiecesGiveTheKnownDigests) {
  Sha256 empty;
  EXPECT_EQ(hex(empty.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  // Feeding "a" and then "bc" must give the digest of "abc", so update joins its pieces with no
  // gap or reset between them.
  abc.update("a");
  abc.update("bc");
  EXPECT_EQ(hex(abc.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, WholeTextKnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // One million bytes fill 15625 blocks of 64 bytes, so the whole-text path must loop over many
  // blocks in one call.
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Bytes past the first zero count too.
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
}

}  // namespace
}  // namespace velnar::platform
