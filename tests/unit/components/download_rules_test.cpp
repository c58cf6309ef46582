/*
 * Checks three download helpers against fixed inputs: the file digest on content that spans
 * several reads and on a missing path, the Content-Length parser on accepted and rejected texts,
 * and the loopback-URL check on hosts that only look like loopback. Each table test streams its
 * input into the assertion message, so a failure names its case.
 */
#include <gtest/gtest.h>

#include "components/digest.hpp"
#include "components/download.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

TEST(Sha256, OfAFileLargerThanOneReadBuffer) {
  test::TempDir dir;
  // Three full reads and a partial one, against OpenSSL's one-shot digest.
  const auto fixture = test::make_file(dir / "f", std::string(200000, 'a') + "tail");
  const auto digest = sha256_file_hex(fixture.path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, fixture.sha256);
  // A missing file must fail with an Io error instead of returning any digest.
  EXPECT_EQ(sha256_file_hex(dir / "missing").error().kind(), AppError::Kind::Io);
}

TEST(ParseContentLength, Table) {
  // Only decimal digits with at most one leading plus are read, and the value must fit 64 bits:
  // 18446744073709551615 is accepted, one more is refused; nullopt marks refused text.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"1234", 1234},
      {"+1234", 1234},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_content_length(text), expected) << text;
}

TEST(IsLoopbackUrl, Table) {
  // The host must match exactly: any 127.x.y.z address, localhost in any case and [::1] count,
  // while a loopback name followed by further labels does not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/f", true},
      {"http://127.9.9.9/f", true},
      {"http://localhost:1/f", true},
      {"http://LOCALHOST/f", true},
      {"http://[::1]:99/f", true},
      {"https://example.com/f", false},
      {"http://128.0.0.1/f", false},
      {"http://127.0.0.1.example.com/f", false},
      {"http://localhost.example.com/f", false},
      {"not a url", false},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(is_loopback_url(url), expected) << url;
}

}  // namespace
}  // namespace velnar
