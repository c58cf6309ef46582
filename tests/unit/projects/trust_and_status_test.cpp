// The authority's status and the trust commands against a recording store; the hosts status.

#include <gtest/gtest.h>

#include "app/events.hpp"
#include "projects/ca_trust.hpp"
#include "projects/hosts_commands.hpp"
#include "services/tls.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

class RecordingStore final : public TrustStore {
 public:
  Result<bool> contains(std::string_view thumbprint) override {
    calls.push_back("contains " + std::string(thumbprint));
    return answer;
  }
  Result<bool> add(const fs::path&, std::string_view thumbprint) override {
    calls.push_back("add " + std::string(thumbprint));
    return answer;
  }
  Result<bool> remove(std::string_view thumbprint) override {
    calls.push_back("remove " + std::string(thumbprint));
    return answer;
  }
  std::vector<std::string> calls;
  Result<bool> answer = true;
};

const std::string kThumb = "0123456789abcdef0123456789abcdef01234567";

// With nothing on disk, read_ca_status reports not present and not trusted, with no thumbprint and
// the expected certificate path under etc. It asks the store nothing and does not create the etc
// folder.
TEST(CaStatus, ThumbprintRules) {
  test::TempDir dir;
  const fs::path etc = dir / "etc";
  RecordingStore store;
  EXPECT_EQ(read_ca_status(etc, store),
            (CaStatus{false, false, std::nullopt, etc / "ssl" / "ca" / "velnar-ca.crt"}));
  EXPECT_TRUE(store.calls.empty());
  EXPECT_FALSE(fs::exists(etc));

  // A certificate without a thumbprint file still reads as untrusted and makes no store call.
  test::write_file(ca_cert_path(etc), "certificate");
  // No thumbprint file: nothing to ask.
  EXPECT_FALSE(read_ca_status(etc, store).trusted);
  EXPECT_TRUE(store.calls.empty());

  struct Case {
    std::string file;
    std::optional<std::string> thumbprint;
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
  // Surrounding spaces, tabs and CRLF are trimmed, and upper-case hex is accepted. A 41-character
  // value, a sentence, a flag-like text with 39 hex digits, and 39 hex digits followed by two
  // non-ASCII bytes are all rejected.
  const std::vector<Case> cases = {
      {kThumb + "\r\n", kThumb},
      {" \t" + upper + "\n", upper},
      {kThumb + "0", std::nullopt},
      {"not a thumbprint at all, not even close to forty", std::nullopt},
      {"-n x -D 0123456789abcdef0123456789abcde", std::nullopt},
      {kThumb.substr(0, 39) + "\xC3\xA7", std::nullopt},
  };
  for (const Case& c : cases) {
    // Cleared for each case so the expectation below sees only that case's calls.
    store.calls.clear();
    test::write_file(ca_thumbprint_path(etc), c.file);
    const CaStatus status = read_ca_status(etc, store);
    EXPECT_EQ(status.thumbprint, c.thumbprint) << c.file;
    // The store answers true here, so trusted follows exactly from whether a thumbprint was
    // accepted.
    EXPECT_EQ(status.trusted, c.thumbprint.has_value()) << c.file;
    // The store sees the lower-case form, and never a text that is no thumbprint.
    EXPECT_EQ(store.calls, c.thumbprint ? std::vector<std::string>{"contains " + kThumb}
                                        : std::vector<std::string>{})
        << c.file;
  }
  // read_ca_status returns no Result, so an error from the store surfaces only as trusted being
  // false.
  store.answer = fail(AppError::io_text("certutil missing"));
  EXPECT_FALSE(read_ca_status(etc, store).trusted);
}

// A false answer from the store is a refusal: trust_ca_in fails with its own message, and neither
// refused command records an event.
TEST(TrustCommands, RefusalsAreElevationWithoutEvents) {
  test::TempDir dir;
  auto state = test::open_test_state(dir.path());
  RecordingStore store;
  store.answer = false;
  const auto refused = trust_ca_in(*state, store);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "sertifika otoritesi güvenilenlere eklenmedi (onay verilmedi veya engellendi)");
  // The authority was made first, and the store was asked for exactly its certificate.
  const auto thumbprint = read_ca_thumbprint(state->paths.etc);
  ASSERT_TRUE(thumbprint.has_value());
  EXPECT_EQ(store.calls, std::vector<std::string>{"add " + *thumbprint});

  // A false answer to remove gives a different message from the refused add, and still records no
  // event.
  const auto not_removed = untrust_ca_in(*state, store);
  EXPECT_EQ(not_removed.error().message(), "sertifika otoritesi kaldırılamadı");
  EXPECT_TRUE(load_recent_events(*state, 10)->empty());

  // Without a thumbprint untrust asks nothing and still records its event.
  fs::remove(ca_thumbprint_path(state->paths.etc));
  store.calls.clear();
  const auto untrusted = untrust_ca_in(*state, store);
  ASSERT_TRUE(untrusted.has_value());
  EXPECT_EQ(untrusted->thumbprint, std::nullopt);
  EXPECT_TRUE(store.calls.empty());
  EXPECT_EQ(load_recent_events(*state, 10)->front().code, "ca_untrusted");

  // An error answer is passed through with its io code, unlike the plain refusal above.
  store.answer = fail(AppError::io_text("certutil missing"));
  EXPECT_EQ(trust_ca_in(*state, store).error().code(), "io");
}

// Without readable text, the status is in sync only when no domain is wanted. present lists the
// managed block's names in file order with duplicates. in_sync ignores order but counts repeats,
// so a name listed twice against one wanted entry is out of sync.
TEST(HostsStatus, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::vector<std::string> domains;
    bool in_sync;
    std::vector<std::string> present;
  };
  const std::vector<Case> cases = {
      {"unreadable, no project", std::nullopt, {}, true, {}},
      {"unreadable, a project", std::nullopt, {"a.test"}, false, {}},
      {"same names in another order",
       "# >>> Velnar \xE2\x80\x94 bu b\xC3\xB6l\xC3\xBCm Velnar taraf\xC4\xB1ndan "
       "y\xC3\xB6netilir\n127.0.0.1 b.test\n127.0.0.1 a.test\n# <<< Velnar\n",
       {"a.test", "b.test"},
       true,
       {"b.test", "a.test"}},
      {"a name twice",
       "# >>> Velnar \xE2\x80\x94 bu b\xC3\xB6l\xC3\xBCm Velnar taraf\xC4\xB1ndan "
       "y\xC3\xB6netilir\n127.0.0.1 a.test\n127.0.0.1 a.test\n# <<< Velnar\n",
       {"a.test"},
       false,
       {"a.test", "a.test"}},
  };
  for (const Case& c : cases) {
    const HostsStatus status = hosts_status_of("/etc/hosts", c.text, c.domains);
    EXPECT_EQ(status.readable, c.text.has_value()) << c.name;
    EXPECT_EQ(status.present, c.present) << c.name;
    EXPECT_EQ(status.in_sync, c.in_sync) << c.name;
  }
  // wanted is sorted and keeps duplicates: {b, a, a} becomes {a, a, b}.
  EXPECT_EQ(hosts_status_of("/h", "", {"b.test", "a.test", "a.test"}).wanted,
            (std::vector<std::string>{"a.test", "a.test", "b.test"}));
}

}  // namespace
}  // namespace velnar
