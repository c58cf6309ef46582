/*
 * Integration tests for install_manifest_package, run in a temporary home with its Paths and a
 * loopback server. The InstallContext's progress and log callbacks append into vectors. Each test
 * serves a package, installs it, and checks the recorded phases, log entries, per-path request
 * counts and the files left on disk. Steps reduces progress records to phase, received and total,
 * so a whole sequence compares in one assertion. The download cache under downloads/ and its .part
 * file are inspected after runs: a verified cache file replaces the download, and a placing
 * failure keeps it.
 */
#include "components/installer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/http_server.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpScript;
using test::LoopbackHttpServer;
using test::TempDir;
using P = InstallPhase;

// One progress record without the package's name.
struct Step {
  InstallPhase phase;
  std::uint64_t received, total;
  friend bool operator==(const Step&, const Step&) = default;
  // Printing phase and counts makes gtest show mismatched step sequences readably.
  friend std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << enum_text(s.phase) << " " << s.received << "/" << s.total;
  }
};
using Steps = std::vector<Step>;

class Installer : public ::testing::Test {
 protected:
  Installer() {
    const fs::path h = m_home.path();
    // The values follow Paths' member order: home, bin, etc, logs, data, appdata and the database
    // file inside appdata.
    m_paths = {h,
               h / "bin",
               h / "etc",
               h / "logs",
               h / "data",
               h / "appdata",
               h / "appdata" / "velnar.sqlite"};
  }

  InstallContext context() {
    InstallContext c;
    c.paths = m_paths;
    // The callbacks capture this, so each install builds a fresh context that lives no longer than
    // the fixture.
    c.progress = [this](const InstallProgress& p) { m_progress.push_back(p); };
    c.log = [this](const InstallLogEntry& e) {
      // Source and code are copied into owned strings, so the stored records do not depend on the
      // entry's own storage.
      m_log.push_back({e.error, std::string(e.source), std::string(e.code), e.detail});
    };
    // Short head and stall timeouts make the stalled-body cases fail within half a second.
    c.limits.connect_timeout = 5s;
    c.limits.head_timeout = 2s;
    c.limits.stall_timeout = 500ms;
    return c;
  }

  Result<bool> install(const Package& p) { return install_manifest_package(context(), p); }

  Steps steps() const {
    Steps out;
    for (const InstallProgress& p : m_progress)
      out.push_back({p.phase, p.received, p.total});
    return out;
  }

  // A `file` package (the CA bundle) whose download is `content`.
  Package file_package(const std::string& content, std::vector<std::string> urls) {
    // The fixture's size and digest come from content, so serving different bytes makes
    // verification fail, as the digest-mismatch test relies on.
    return test::fixture_package(PackageKind::Cacert, "2026-11-05", PackageFormat::File,
                                 "cacert-2026-11-05.pem", test::describe_bytes(content),
                                 std::move(urls));
  }

  fs::path downloads() const { return m_home / "downloads"; }
  fs::path cache(const Package& p) const { return downloads() / p.file; }
  // True when either the finished cache file or its .part file remains after an install.
  bool leftovers(const Package& p) const {
    return fs::exists(cache(p)) || fs::exists(cache(p).string() + ".part");
  }

  struct Logged {
    bool error;
    std::string source, code, detail;
  };

  TempDir m_home;
  Paths m_paths;
  LoopbackHttpServer m_server;
  std::vector<InstallProgress> m_progress;
  std::vector<Logged> m_log;
};

TEST_F(Installer, DownloadsVerifiesAndPlacesAFile) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\n...\n";
  m_server.route("/cacert.pem", {.body = pem});
  const Package p = file_package(pem, {m_server.url("/cacert.pem")});

  const auto r = install(p);
  ASSERT_TRUE(r) << r.error().diagnostic();
  EXPECT_TRUE(*r);
  const auto n = pem.size();
  // A fresh install of a file package reports Download at 0 and at n, then Verify, Extract and
  // Done, all with total n.
  EXPECT_EQ(steps(), (Steps{{P::Download, 0, n},
                            {P::Download, n, n},
                            {P::Verify, n, n},
                            {P::Extract, n, n},
                            {P::Done, n, n}}));
  EXPECT_EQ(m_progress.front().kind, PackageKind::Cacert);
  EXPECT_EQ(m_progress.front().version, "2026-11-05");
  EXPECT_EQ(test::read_file(m_paths.etc / "ssl" / "cacert.pem"), pem);
  EXPECT_FALSE(leftovers(p));
  // A successful install logs exactly one non-error entry.
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_FALSE(m_log[0].error);
  EXPECT_EQ(m_log[0].source, "installer");
  EXPECT_EQ(m_log[0].code, "package_installed");
  EXPECT_EQ(m_log[0].detail, "cacert 2026-11-05");
  EXPECT_EQ(m_server.last_user_agent("/cacert.pem"), "Velnar/0.2.0");
}

TEST_F(Installer, ExtractsAZipPackageIntoItsVersionFolder) {
  const auto zip = test::make_zip(m_home / "src" / "nginx.zip",
                                  {{"nginx-1.30.6/", ""},
                                   {"nginx-1.30.6/nginx", "#!/bin/sh\n", 0100755},
                                   {"nginx-1.30.6/conf/nginx.conf", "events {}\n"}});
  m_server.route("/nginx.zip", {.body = test::read_file(zip.path)});
  const Package p = test::fixture_package(PackageKind::Nginx, "1.30.6", PackageFormat::Zip,
                                          "nginx-1.30.6.zip", zip, {m_server.url("/nginx.zip")});

  const auto r = install(p);
  ASSERT_TRUE(r) << r.error().diagnostic();
  const fs::path target = m_paths.bin / "nginx" / "1.30.6";
  EXPECT_EQ(test::read_file(target / "conf" / "nginx.conf"), "events {}\n");
  EXPECT_EQ(fs::status(target / "nginx").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_FALSE(leftovers(p));
  EXPECT_FALSE(fs::exists(m_paths.bin / "nginx" / ".1.30.6.partial"));
}

TEST_F(Installer, APresentPackageIsSkippedWithoutTouchingAnything) {
  test::write_file(m_paths.etc / "ssl" / "cacert.pem", "old bundle");
  m_server.route("/c", {.body = "new"});
  const Package p = file_package("new", {m_server.url("/c")});
  const auto r = install(p);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // A skipped package reports its manifest size as both received and total ("new" is 3 bytes).
  EXPECT_EQ(steps(), (Steps{{P::Skipped, 3, 3}}));
  EXPECT_TRUE(m_log.empty());
  EXPECT_EQ(m_server.total_requests(), 0u);
  // Skipping happens before the downloads folder is even created.
  EXPECT_FALSE(fs::exists(downloads()));
  EXPECT_EQ(test::read_file(m_paths.etc / "ssl" / "cacert.pem"), "old bundle");
}

TEST_F(Installer, TheDownloadCache) {
  const std::string pem = "bundle";
  const auto n = pem.size();
  struct Case {
    std::string what;
    std::string cached;  // content of the cache file beforehand
    Steps expected;
    std::size_t requests;
  };
  // A cache file that matches the digest goes straight to Extract with no request. A mismatched
  // one is discarded and fully downloaded again, with the same steps as a fresh install.
  const std::vector<Case> cases = {
      {"a verified cache file is placed without any request",
       pem,
       {{P::Extract, n, n}, {P::Done, n, n}},
       0},
      {"a bad cache file is replaced by a fresh download",
       "stale!",
       {{P::Download, 0, n},
        {P::Download, n, n},
        {P::Verify, n, n},
        {P::Extract, n, n},
        {P::Done, n, n}},
       1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Clearing etc before each case keeps the installed file absent, so neither case is skipped as
    // already present.
    fs::remove_all(m_home / "etc");
    m_progress.clear();
    const std::string path = "/c" + std::to_string(i);
    m_server.route(path, {.body = pem});
    const Package p = file_package(pem, {m_server.url(path)});
    test::write_file(cache(p), c.cached);

    const auto r = install(p);
    ASSERT_TRUE(r) << r.error().diagnostic();
    EXPECT_EQ(steps(), c.expected);
    EXPECT_EQ(m_server.requests(path), c.requests);
    EXPECT_EQ(test::read_file(m_paths.etc / "ssl" / "cacert.pem"), pem);
    EXPECT_FALSE(leftovers(p));
  }
}

TEST_F(Installer, AddressesAreTriedInOrderUntilOneDelivers) {
  const std::string body = "php archive bytes";
  const auto n = body.size();
  m_server.route("/releases/php.zip", {.status = 404});
  m_server.route("/archives/php.zip", {.body = body});
  const Package p =
      file_package(body, {m_server.url("/releases/php.zip"), m_server.url("/archives/php.zip")});

  const auto r = install(p);
  ASSERT_TRUE(r) << r.error().diagnostic();
  // The first address never reached a body, so it reported nothing.
  EXPECT_EQ(steps(), (Steps{{P::Download, 0, n},
                            {P::Download, n, n},
                            {P::Verify, n, n},
                            {P::Extract, n, n},
                            {P::Done, n, n}}));
  // The 404 address was tried once before the installer moved on to the second one.
  EXPECT_EQ(m_server.requests("/releases/php.zip"), 1u);
  EXPECT_EQ(m_log.size(), 1u);
  EXPECT_EQ(m_log[0].code, "package_installed");
}

TEST_F(Installer, WhenEveryAddressFailsTheLastErrorIsReported) {
  const std::string body(200000, 'x');
  m_server.route("/a", {.status = 500});
  // abort_after cuts the 200000-byte body after 70000 bytes.
  m_server.route("/b", {.body = body, .abort_after = 70000});  // leaves a part file behind
  m_server.route("/c", {.status = 404});
  struct Case {
    std::string what;
    std::vector<std::string> paths;
    Steps expected;
    std::string error_end;
  };
  const auto n = body.size();
  // With error statuses only, the sole record is Failed at 0/n and the message ends with the last
  // 404. A cut body first reports Download 0/n; its empty error_end accepts any ending.
  const std::vector<Case> cases = {
      {"error statuses only", {"/a", "/c"}, {{P::Failed, 0, n}}, ": http status: 404"},
      {"a body cut short", {"/a", "/b"}, {{P::Download, 0, n}, {P::Failed, 0, n}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_progress.clear();
    m_log.clear();
    std::vector<std::string> urls;
    for (const auto& path : c.paths)
      urls.push_back(m_server.url(path));
    Package p = file_package(body, urls);

    const auto r = install(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Download);
    const std::string message = r.error().message();
    // The reported error names the last address tried.
    EXPECT_TRUE(message.starts_with("indirme başarısız: " + urls.back() + ": ")) << message;
    EXPECT_TRUE(message.ends_with(c.error_end)) << message;
    EXPECT_EQ(steps(), c.expected);
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_TRUE(m_log[0].error);
    EXPECT_EQ(m_log[0].code, "install_failed");
    // The failure log's detail is the package's kind and version followed by the full error
    // message.
    EXPECT_EQ(m_log[0].detail, "cacert 2026-11-05: " + message);
    // Even the part file left by the cut body is removed on failure.
    EXPECT_FALSE(leftovers(p));
    EXPECT_FALSE(fs::exists(m_paths.etc / "ssl" / "cacert.pem"));
  }
}

TEST_F(Installer, ADigestMismatchStopsAtOnce) {
  const std::string body = "tampered";
  m_server.route("/first", {.body = body});
  m_server.route("/second", {.body = body});
  Package p = file_package("original", {m_server.url("/first"), m_server.url("/second")});
  // The manifest size matches the served body, so only the digest disagrees.
  p.size = body.size();
  const std::string actual = test::sha256_hex(body);

  const auto r = install(p);
  ASSERT_FALSE(r);
  // A mismatch is reported as err::Checksum carrying the file name and both digests.
  const auto* e = r.error().get<err::Checksum>();
  ASSERT_NE(e, nullptr) << r.error().diagnostic();
  EXPECT_EQ(e->file, p.file);
  EXPECT_EQ(e->expected, p.sha256);
  EXPECT_EQ(e->actual, actual);
  const auto n = body.size();
  EXPECT_EQ(
      steps(),
      (Steps{{P::Download, 0, n}, {P::Download, n, n}, {P::Verify, n, n}, {P::Failed, 0, n}}));
  // A checksum failure does not fall through to the next address.
  EXPECT_EQ(m_server.requests("/second"), 0u);
  EXPECT_FALSE(leftovers(p));  // the next installation downloads again
}

TEST_F(Installer, DownloadProgressSizes) {
  struct Case {
    std::string what;
    std::size_t body;
    std::uint64_t manifest_size;
    bool content_length;
    Steps downloads;
  };
  // The first case expects a report once 524288 bytes have arrived, plus a final report at the
  // end, even though both carry the same count. Without Content-Length the total is the manifest
  // size (1500, although only 1000 arrive); with the header, the header's 1000 wins.
  const std::vector<Case> cases = {
      {"exactly one step",
       524288,
       524288,
       true,
       {{P::Download, 0, 524288}, {P::Download, 524288, 524288}, {P::Download, 524288, 524288}}},
      {"without Content-Length the manifest size is the total",
       1000,
       1500,
       false,
       {{P::Download, 0, 1500}, {P::Download, 1000, 1500}}},
      {"with Content-Length the header is the total",
       1000,
       1500,
       true,
       {{P::Download, 0, 1000}, {P::Download, 1000, 1000}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    fs::remove_all(m_home / "etc");
    m_progress.clear();
    const std::string body(c.body, 'p');
    const std::string path = "/p" + std::to_string(i);
    m_server.route(path, {.body = body, .content_length = c.content_length});
    Package p = file_package(body, {m_server.url(path)});
    // The manifest size is set apart from the body size so the cases can tell which total the
    // installer used.
    p.size = c.manifest_size;

    const auto r = install(p);
    ASSERT_TRUE(r) << r.error().diagnostic();
    Steps downloads;
    // Only Download records are compared; the later phases are covered by other tests.
    for (const Step& s : steps()) {
      if (s.phase == P::Download) downloads.push_back(s);
    }
    EXPECT_EQ(downloads, c.downloads);
  }
}

TEST_F(Installer, OversizedAndStalledBodiesFailTheirAddress) {
  const std::string body(300000, 'z');
  m_server.route("/good", {.body = body});
  struct Case {
    std::string what;
    HttpScript bad;
  };
  // The first two cases send 5 bytes more than the manifest size, once declared and once chunked.
  // The third stops sending after 100000 of 300000 bytes.
  const std::vector<Case> cases = {
      {"declared larger than the manifest size", {.body = body + "extra"}},
      {"chunked body larger than the manifest size",
       {.body = body + "extra", .content_length = false}},
      {"body stalls", {.body = body, .stall_after = 100000}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    fs::remove_all(m_home / "etc");
    const std::string path = "/bad" + std::to_string(i);
    m_server.route(path, c.bad);

    // Alone, the address fails with a download error and leaves no part file.
    const Package alone = file_package(body, {m_server.url(path)});
    // On its own, the bad address fails the install with a Download error and leaves no cache or
    // part file.
    const auto failed = install(alone);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Download) << failed.error().diagnostic();
    EXPECT_FALSE(leftovers(alone));

    // Followed by a good address, the installation goes on there.
    const Package p = file_package(body, {m_server.url(path), m_server.url("/good")});
    // With a good address after it, the same failure only moves the installer on to the next
    // address.
    const auto r = install(p);
    ASSERT_TRUE(r) << r.error().diagnostic();
    EXPECT_EQ(test::read_file(m_paths.etc / "ssl" / "cacert.pem"), body);
  }
}

TEST_F(Installer, APlacingFailureKeepsTheVerifiedDownload) {
  const std::string pem = "bundle";
  m_server.route("/c", {.body = pem});
  const Package p = file_package(pem, {m_server.url("/c")});
  // A regular file where the ssl folder belongs makes placing fail with an Io error after the
  // download has verified.
  test::write_file(m_paths.etc / "ssl", "a file where the folder belongs");

  const auto r = install(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  // The final Failed record carries 0 received and the manifest size as total.
  EXPECT_EQ(steps().back(), (Step{P::Failed, 0, pem.size()}));
  // The verified download stays in the cache despite the placing failure.
  EXPECT_EQ(test::read_file(cache(p)), pem);

  // Once the way is clear, the next attempt needs no download.
  fs::remove(m_paths.etc / "ssl");
  ASSERT_TRUE(install(p));
  // The request count is still one, so the second install placed the cached file without
  // downloading.
  EXPECT_EQ(m_server.requests("/c"), 1u);
  EXPECT_EQ(test::read_file(m_paths.etc / "ssl" / "cacert.pem"), pem);
}

TEST_F(Installer, APackageWithoutAddresses) {
  const Package p = file_package("x", {});
  const auto r = install(p);
  ASSERT_FALSE(r);
  // With no addresses, the error names the package's file where a URL would otherwise go.
  EXPECT_EQ(r.error().message(), "indirme başarısız: cacert-2026-11-05.pem: indirme adresi yok");
  // The total is the manifest size, one byte for "x".
  EXPECT_EQ(steps(), (Steps{{P::Failed, 0, 1}}));
}

TEST(InstallProgress, SerializesInWireOrder) {
  // The expected JSON shows the key order: kind, version, phase, received, total.
  const InstallProgress p{PackageKind::Php, "8.4.27", InstallPhase::Download, 524288, 35296081};
  EXPECT_EQ(test::dump_json(serialize_install_progress(p)),
            R"({"kind":"php","version":"8.4.27","phase":"download","received":524288,)"
            R"("total":35296081})");
}

}  // namespace
}  // namespace velnar
