// The trust commands through velnar-invoke on a temporary home and HOME, with NSS's real certutil
// (behind a wrapper on PATH that records every run).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "services/tls.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/velnar_invoke.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class TrustCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wrapper execs /usr/bin/certutil directly, so the test cannot run without it.
    if (!fs::exists("/usr/bin/certutil")) GTEST_SKIP() << "NSS certutil is not installed";
    const fs::path wrapper = m_dir / "bin" / "certutil";
    // The wrapper appends each run's arguments to certutil.log and then passes them unchanged to
    // the real certutil, so tests can see which runs happened, such as "-N " for creating a
    // database.
    test::write_file(wrapper, "#!/bin/sh\necho \"$*\" >> '" + log().string() +
                                  "'\nexec /usr/bin/certutil \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    // This folder becomes HOME for velnar-invoke, so the NSS database lands in the temporary user
    // folder at .pki/nssdb.
    fs::create_directories(m_dir / "user");
  }

  fs::path log() const { return m_dir / "certutil.log"; }
  fs::path nssdb() const { return m_dir / "user" / ".pki" / "nssdb"; }
  // The CA files live under the home passed to velnar-invoke, in etc/ssl/ca.
  fs::path etc() const { return m_dir / "home" / "etc"; }
  std::string certutil_runs() const { return test::read_file(log()); }

  // The replies of the commands, run in one velnar-invoke; PATH holds the wrapper, or nothing.
  std::vector<test::InvokeLine> invoke(const std::vector<std::string>& commands,
                                       bool with_certutil = true) {
    std::vector<test::InvokeCall> calls;
    for (const std::string& command : commands)
      calls.push_back({command});
    // Without certutil, PATH names a folder that is never created, so no program is found by name
    // at all.
    const std::string path =
        with_certutil ? (m_dir / "bin").string() + ":/usr/bin:/bin" : (m_dir / "empty").string();
    // All commands run in one velnar-invoke process, in order, and each gives one reply line.
    const auto out = test::run_velnar_invoke(m_dir / "home", m_dir / "appdata", calls,
                                             {{"HOME", (m_dir / "user").string()}, {"PATH", path}});
    EXPECT_EQ(out.status, 0) << out.stderr_text;
    return out.replies();
  }
  // Records a failure when the reply is an error but still parses its JSON, so later checks report
  // real values.
  static Json value(const test::InvokeLine& line) {
    EXPECT_TRUE(line.ok) << line.name << ": " << line.json;
    return test::parse_json(line.json);
  }
  // The trust attributes certutil lists for a nickname.
  std::string listed_trust(const std::string& nickname) {
    const auto list = test::run({"/usr/bin/certutil", "-L", "-d", "sql:" + nssdb().string()});
    // Only the first line holding the nickname is read. For a line like "velnar-ca-<thumbprint>
    // C,,", the text after the nickname is trimmed of spaces, which gives "C,,".
    for (std::size_t at = list.output.find(nickname); at != std::string::npos;) {
      const std::size_t end = list.output.find('\n', at);
      std::string rest = list.output.substr(at + nickname.size(), end - at - nickname.size());
      rest.erase(0, rest.find_first_not_of(' '));
      rest.erase(rest.find_last_not_of(' ') + 1);
      return rest;
    }
    // A plain placeholder keeps a failed comparison readable when the nickname is absent.
    return "<not listed>";
  }

  test::TempDir m_dir;
};

TEST_F(TrustCommands, FreshStatusTrustUntrustAndUntrustAgain) {
  const auto replies =
      invoke({"ca_status", "trust_ca", "ca_status", "untrust_ca", "untrust_ca", "ca_status"});
  ASSERT_EQ(replies.size(), 6u);
  const std::string crt = (etc() / "ssl" / "ca" / "velnar-ca.crt").string();
  // Comparing dumps checks the whole object. Before any trust no CA exists yet, so the thumbprint
  // is null.
  EXPECT_EQ(
      value(replies[0]).dump(),
      Json({{"exists", false}, {"path", crt}, {"thumbprint", nullptr}, {"trusted", false}}).dump());
  const Json trusted = value(replies[1]);
  EXPECT_EQ(trusted["exists"], true);
  EXPECT_EQ(trusted["trusted"], true);
  const std::string thumbprint = trusted["thumbprint"].get<std::string>();
  EXPECT_EQ(thumbprint.size(), 40u);
  // The thumbprint must be exactly 40 lowercase hex digits.
  EXPECT_EQ(thumbprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::vector<std::string> keys;
  // A plain Json sorts its keys, so only the ordered parse shows the order the reply was written
  // in.
  const auto ordered = test::parse_ordered_json(replies[1].json);
  for (const auto& [key, ignored] : ordered.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"exists", "trusted", "thumbprint", "path"}));
  EXPECT_EQ(value(replies[2])["trusted"], true);
  EXPECT_EQ(value(replies[3])["trusted"], false);
  // The second untrust finds nothing to remove and is refused with an elevation error, whose text
  // is compared word for word.
  EXPECT_FALSE(replies[4].ok);
  EXPECT_EQ(replies[4].error_code(), "elevation");
  EXPECT_EQ(replies[4].error_detail(), "sertifika otoritesi kaldırılamadı");
  EXPECT_EQ(value(replies[5])["trusted"], false);
  EXPECT_TRUE(fs::exists(etc() / "ssl" / "ca" / "velnar-ca.crt"));  // untrust keeps the files
  {
    // Opens the same temporary home to read the events that the invoke process logged.
    auto state = test::open_test_state(m_dir.path());
    std::vector<std::string> codes;
    const auto events = load_recent_events(*state, 10);
    ASSERT_TRUE(events.has_value());
    for (const Event& event : *events) {
      if (event.source == "tls") codes.push_back(event.code);
    }
    // Newest first: the refused untrust records nothing.
    EXPECT_EQ(codes, (std::vector<std::string>{"ca_untrusted", "ca_trusted"}));
  }

  struct stat st {};
  ASSERT_EQ(::stat(nssdb().c_str(), &st), 0);
  // The NSS database folder must be readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Trusted once more, the entry certutil lists is an authority for servers.
  ASSERT_EQ(invoke({"trust_ca"}).size(), 1u);
  EXPECT_EQ(listed_trust("velnar-ca-" + thumbprint), "C,,");
  // Equal first and last positions mean "-N " was logged at most once across both invokes.
  EXPECT_EQ(certutil_runs().find("-N "), certutil_runs().rfind("-N "));  // the database made once
}

TEST_F(TrustCommands, AFreshStatusRunsNothingAndCreatesNothing) {
  ASSERT_EQ(invoke({"ca_status"}).size(), 1u);
  EXPECT_EQ(certutil_runs(), "");
  EXPECT_FALSE(fs::exists(m_dir / "user" / ".pki"));
  EXPECT_FALSE(fs::exists(etc() / "ssl"));
}

// Each bad thumbprint file must be refused before use: the status shows no thumbprint, untrust
// still succeeds, and certutil never runs.
TEST_F(TrustCommands, ABadThumbprintFileNeverReachesCertutil) {
  // Creates the CA, so there is a thumbprint file to overwrite.
  ASSERT_TRUE(ensure_local_ca(etc()));
  for (const std::string& bad :
       {std::string("-D -n x"), std::string(40, 'g'), std::string(41, 'a')}) {
    test::write_file(ca_thumbprint_path(etc()), bad + "\n");
    const auto replies = invoke({"ca_status", "untrust_ca"});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(value(replies[0])["thumbprint"], nullptr);
    EXPECT_EQ(value(replies[0])["trusted"], false);
    EXPECT_TRUE(replies[1].ok) << replies[1].json;
    EXPECT_EQ(certutil_runs(), "") << bad;
  }
}

TEST_F(TrustCommands, WithoutCertutil) {
  ASSERT_TRUE(ensure_local_ca(etc()));
  const auto replies = invoke({"ca_status", "trust_ca", "untrust_ca"}, false);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(value(replies[0])["trusted"], false);
  // With no certutil on PATH, both trust and untrust fail with an io error.
  EXPECT_EQ(replies[1].error_code(), "io");
  EXPECT_EQ(replies[2].error_code(), "io");
  EXPECT_TRUE(replies[1].error_detail().starts_with("dosya sistemi hatası: ")) << replies[1].json;
  // Without a thumbprint nothing needs certutil.
  fs::remove(ca_thumbprint_path(etc()));
  const auto without = invoke({"untrust_ca"}, false);
  ASSERT_EQ(without.size(), 1u);
  EXPECT_TRUE(without[0].ok) << without[0].json;
}

// A database with a password: certutil cannot log in with the empty password and refuses the
// trust (it keeps the certificate, with no trust). It must not wait for a password.
TEST_F(TrustCommands, APasswordProtectedDatabaseRefusesInTime) {
  fs::create_directories(nssdb());
  test::write_file(m_dir / "secret", "secret\n");
  // Creates a database locked by the password in the secret file before velnar-invoke runs.
  ASSERT_EQ(test::run({"/usr/bin/certutil", "-N", "-d", "sql:" + nssdb().string(), "-f",
                       (m_dir / "secret").string()})
                .code,
            0);
  const auto started = std::chrono::steady_clock::now();
  const auto replies = invoke({"trust_ca", "ca_status"});
  // The whole invoke must end within 25 seconds, so certutil cannot have been left waiting for a
  // password.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].error_code(), "elevation");
  EXPECT_EQ(replies[0].error_detail(),
            "sertifika otoritesi güvenilenlere eklenmedi (onay verilmedi veya engellendi)");
  // The refused trust is reported by ca_status as not trusted.
  EXPECT_EQ(value(replies[1])["trusted"], false);
}

}  // namespace
}  // namespace velnar
