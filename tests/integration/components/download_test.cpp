/*
 * Integration tests for http_download against a loopback HTTP server. Each case routes a scripted
 * answer to its own path and downloads into a Collect sink under short timeouts. It then checks
 * either the collected body and reported length, or the error's kind and message. Separate tests
 * check three further rules: an error status never opens the sink, hosts other than loopback are
 * refused before any lookup, and an error from the sink comes back unchanged.
 */
#include "components/download.hpp"

#include <gtest/gtest.h>

#include "tests/support/http_server.hpp"

namespace velnar {
namespace {

using namespace std::chrono_literals;
using test::HttpScript;
using test::LoopbackHttpServer;

// Keeps the length begin received and appends every written chunk, so a test can compare the whole
// body and also tell whether begin was ever called.
struct Collect final : DownloadSink {
  std::optional<std::uint64_t> length;
  bool began = false;
  std::string body;
  Status begin(std::optional<std::uint64_t> content_length) override {
    began = true;
    length = content_length;
    return ok();
  }
  Status write(const char* data, std::size_t size) override {
    body.append(data, size);
    return ok();
  }
};

// The half-second head and stall timeouts let the slow-head case (3s delay) and the stalled-body
// case fail quickly instead of hanging the run.
DownloadLimits quick_limits() {
  DownloadLimits limits;
  limits.connect_timeout = 5s;
  limits.head_timeout = 500ms;
  limits.stall_timeout = 500ms;
  return limits;
}

TEST(HttpDownload, ScriptedAnswers) {
  LoopbackHttpServer server;
  const std::string body(100000, 'b');
  struct Case {
    std::string what;
    HttpScript script;
    std::string error;  // empty: success with the whole body
    // Copied into DownloadLimits::max_body. The over-limit cases use 99999, one byte under the
    // 100000-byte body, so both a declared Content-Length and a chunked body must be refused.
    std::optional<std::uint64_t> max_body = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"plain", {.body = body}, ""},
      {"ten redirects are followed", {.body = body, .redirects = 10}, ""},
      {"the eleventh is not", {.body = body, .redirects = 11}, "too many redirects"},
      {"not found", {.status = 404}, "http status: 404"},
      {"server error", {.status = 500, .body = "oops"}, "http status: 500"},
      {"no Content-Length", {.body = body, .content_length = false}, ""},
      {"connection cut mid-body", {.body = body, .abort_after = 5000}, "transfer closed"},
      {"slow head", {.body = body, .head_delay = 3s}, "timeout: receive response"},
      {"stalled body", {.body = body, .stall_after = 5000}, "timeout: no data"},
      {"declared length over the limit", {.body = body}, "body larger than 99999 bytes", 99999},
      {"chunked body over the limit",
       {.body = body, .content_length = false},
       "body larger than 99999 bytes",
       99999},
      {"redirect away from loopback",
       {.location = "http://192.0.2.1/x"},
       "refused: test builds download from the loopback address only"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // A distinct path per case keeps the routes apart, and it lets the first case's path be
    // queried for its User-Agent after the loop.
    const std::string path = "/f" + std::to_string(i);
    server.route(path, c.script);
    Collect sink;
    DownloadLimits limits = quick_limits();
    limits.max_body = c.max_body;
    const Status status = http_download(server.url(path), sink, limits);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().diagnostic();
      EXPECT_EQ(sink.body, body);
      // begin must get the body size only when the server sent Content-Length; without that header
      // it gets nullopt.
      EXPECT_EQ(sink.length,
                c.script.content_length ? std::optional<std::uint64_t>(body.size()) : std::nullopt);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().kind(), AppError::Kind::Download);
      const std::string message = status.error().message();
      // Every download error is expected to start with the fixed prefix and the requested URL,
      // with the case's reason after the last ": ".
      EXPECT_TRUE(message.starts_with("indirme başarısız: " + server.url(path) + ": ")) << message;
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
    }
  }
  EXPECT_EQ(server.last_user_agent("/f0"), "Velnar/0.2.0");
}

TEST(HttpDownload, AnErrorStatusNeverReachesTheSink) {
  LoopbackHttpServer server;
  server.route("/missing", {.status = 404, .body = "not here"});
  Collect sink;
  ASSERT_FALSE(http_download(server.url("/missing"), sink, quick_limits()));
  // The 404 fails before begin, so the error page's bytes are never written to the sink.
  EXPECT_FALSE(sink.began);
  EXPECT_TRUE(sink.body.empty());
}

TEST(HttpDownload, TestBuildsRefuseOtherHostsBeforeAnyLookup) {
  Collect sink;
  // No server is needed here: both hosts are refused before any lookup, so the whole message is
  // fixed text.
  for (const std::string url : {"https://example.com/file.zip", "http://10.0.0.1:8080/x"}) {
    const Status status = http_download(url, sink, quick_limits());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              "indirme başarısız: " + url +
                  ": refused: test builds download from the loopback address only");
  }
}

TEST(HttpDownload, ASinkErrorIsReturnedAsItIs) {
  LoopbackHttpServer server;
  server.route("/f", {.body = "data"});
  struct Refuse final : DownloadSink {
    Status begin(std::optional<std::uint64_t>) override {
      // Failing in begin: the Io error is expected back as is, not wrapped as a Download error.
      return fail(AppError::io_text("disk full"));
    }
    Status write(const char*, std::size_t) override { return ok(); }
  } sink;
  const Status status = http_download(server.url("/f"), sink, quick_limits());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(status.error().message(), "dosya sistemi hatası: disk full");
}

}  // namespace
}  // namespace velnar
