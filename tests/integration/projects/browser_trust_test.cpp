// A real browser against a real HTTPS project: Debian's Chromium, headless, with a temporary HOME
// (its NSS database is the trust store) and shop.test mapped to the loopback address, against a
// copy of Debian's nginx serving the project with a certificate of the local authority. Before
// trust_ca the page is refused, after it the page shows, after untrust_ca it is refused again.

#include <gtest/gtest.h>

#include "services/processes.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kPage = "shop-ok over tls";

class BrowserTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "Debian's chromium is not installed";
    if (!fs::exists("/usr/bin/certutil")) GTEST_SKIP() << "NSS certutil is not installed";
    if (!test::debian_servers_present()) GTEST_SKIP() << "Debian's servers are not installed";
    m_state = test::open_test_state(m_dir.path());
    test::add_debian_nginx(m_state->paths);
    test::add_debian_php(m_state->paths);
    m_https = test::free_port();
    test::set_service_ports(*m_state, test::free_port(), m_https, test::free_port());
    test::put_pool_on_free_ports(*m_state, test::kPhpVersion);
    const fs::path root = m_dir / "sites" / "shop";
    test::write_file(root / "index.php", std::string("<?php echo '") + kPage + "';\n");
    test::add_project(*m_state, "shop", root, true);
    fs::create_directories(m_dir / "user");
  }
  void TearDown() override {
    if (!m_state) return;
    for (const char* image : {"nginx", "php-cgi"})
      kill_image(*m_state, image);
  }

  test::InvokeLine invoke(const std::string& command, const std::string& args = "{}") {
    const auto out = test::run_velnar_invoke(m_dir / "home", m_dir / "appdata", {{command, args}},
                                             {{"HOME", (m_dir / "user").string()}});
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    const auto replies = out.replies();
    if (replies.size() != 1) return {};
    EXPECT_TRUE(replies[0].ok) << command << ": " << replies[0].json;
    return replies[0];
  }

  // The page's DOM as a fresh browser profile loads it (so no decision is remembered).
  std::string load() {
    const fs::path profile = m_dir / ("profile-" + std::to_string(m_loads++));
    const auto run = test::run(
        {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--user-data-dir=" + profile.string(),
         "--host-resolver-rules=MAP shop.test 127.0.0.1", "--virtual-time-budget=5000",
         "--dump-dom", "https://shop.test:" + std::to_string(m_https) + "/"},
        {{"HOME", (m_dir / "user").string()}});
    return run.output;
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
  std::uint16_t m_https = 0;
  int m_loads = 0;
};

TEST_F(BrowserTrust, ThePageShowsOnlyWhileTheAuthorityIsTrusted) {
  ASSERT_TRUE(invoke("service_action", R"({"target":"nginx","action":"start"})").ok);
  ASSERT_TRUE(test::accepts(m_https));

  const std::string untrusted = load();
  EXPECT_EQ(untrusted.find(kPage), std::string::npos) << untrusted;
  EXPECT_NE(untrusted.find("ERR_CERT_AUTHORITY_INVALID"), std::string::npos) << untrusted;

  ASSERT_TRUE(invoke("trust_ca").ok);
  const std::string trusted = load();
  EXPECT_NE(trusted.find(kPage), std::string::npos) << trusted;

  ASSERT_TRUE(invoke("untrust_ca").ok);
  const std::string again = load();
  EXPECT_EQ(again.find(kPage), std::string::npos) << again;
  EXPECT_NE(again.find("ERR_CERT_AUTHORITY_INVALID"), std::string::npos) << again;
}

}  // namespace
}  // namespace velnar
