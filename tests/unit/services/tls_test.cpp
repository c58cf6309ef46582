#include "services/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <set>

#include "platform/bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// 2028-03-01 00:30:00 UTC: the day before is a leap day.
const sys_seconds kCreation = sys_days{year{2028} / 3 / 1} + minutes{30};

UtcClock at(sys_seconds t) {
  return [t] { return system_clock::time_point(t); };
}

X509Ptr load_cert(const fs::path& file) {
  const std::string text = test::read_file(file);
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
  BIO_free(bio);
  return cert;
}

std::int64_t unix_time(const ASN1_TIME* time) {
  std::tm tm{};
  ASN1_TIME_to_tm(time, &tm);
  return ::timegm(&tm);
}

// The subject's entries in order as (short name, text, ASN.1 string type).
std::vector<std::tuple<std::string, std::string, int>> name_entries(const X509_NAME* name) {
  std::vector<std::tuple<std::string, std::string, int>> out;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    out.emplace_back(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))),
                     std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                 static_cast<std::size_t>(ASN1_STRING_length(data))),
                     ASN1_STRING_type(data));
  }
  return out;
}

bool critical(X509* cert, int nid) {
  const int at = X509_get_ext_by_NID(cert, nid, -1);
  return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, at)) == 1;
}

bool has_ext(X509* cert, int nid) {
  return X509_get_ext_by_NID(cert, nid, -1) >= 0;
}

bool is_p256(X509* cert) {
  char curve[64] = {};
  std::size_t size = 0;
  return EVP_PKEY_get_utf8_string_param(X509_get0_pubkey(cert), "group", curve, sizeof curve,
                                        &size) == 1 &&
         std::string(curve) == "prime256v1";
}

// Every line of a PEM file ends with CR LF, the last one included.
bool crlf_lines(const std::string& text) {
  if (text.empty() || !text.ends_with("\r\n")) return false;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
  }
  return true;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class Tls : public testing::Test {
 protected:
  fs::path etc() const { return m_home / "etc"; }
  fs::path site_file(const std::string& name) const { return etc() / "ssl" / "sites" / name; }

  test::TempDir m_home;
};

TEST_F(Tls, AuthorityHasTheFieldsValidityAndPrivateFiles) {
  test::ScopedEnv computer("COMPUTERNAME", "DEVBOX");
  ASSERT_TRUE(ensure_local_ca(etc(), at(kCreation)));

  X509Ptr ca = load_cert(ca_cert_path(etc()));
  ASSERT_TRUE(ca);
  using Entries = std::vector<std::tuple<std::string, std::string, int>>;
  EXPECT_EQ(name_entries(X509_get_subject_name(ca.get())),
            (Entries{{"CN", "Velnar Local CA (DEVBOX)", V_ASN1_UTF8STRING},
                     {"O", "Velnar", V_ASN1_UTF8STRING}}));
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(ca.get()), X509_get_issuer_name(ca.get())), 0);
  EXPECT_EQ(X509_get_version(ca.get()), 2);
  EXPECT_EQ(X509_get_signature_nid(ca.get()), NID_ecdsa_with_SHA256);
  EXPECT_TRUE(is_p256(ca.get()));
  EXPECT_EQ(X509_verify(ca.get(), X509_get0_pubkey(ca.get())), 1);

  const std::int64_t created = kCreation.time_since_epoch().count();
  EXPECT_EQ(unix_time(X509_get0_notBefore(ca.get())),
            sys_seconds(sys_days{year{2028} / 2 / 29} + minutes{30}).time_since_epoch().count());
  EXPECT_EQ(unix_time(X509_get0_notAfter(ca.get())), created + 315360000);

  EXPECT_TRUE(critical(ca.get(), NID_basic_constraints));
  EXPECT_TRUE(X509_check_ca(ca.get()));
  EXPECT_EQ(X509_get_pathlen(ca.get()), 0);
  EXPECT_TRUE(critical(ca.get(), NID_key_usage));
  EXPECT_EQ(X509_get_key_usage(ca.get()),
            static_cast<std::uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN | KU_DIGITAL_SIGNATURE));
  EXPECT_FALSE(has_ext(ca.get(), NID_ext_key_usage));
  EXPECT_FALSE(has_ext(ca.get(), NID_subject_alt_name));
  EXPECT_NE(X509_get0_subject_key_id(ca.get()), nullptr);

  unsigned char der_sha1[20];
  unsigned int size = 0;
  X509_digest(ca.get(), EVP_sha1(), der_sha1, &size);
  std::array<unsigned char, 20> digest{};
  std::copy(der_sha1, der_sha1 + 20, digest.begin());
  EXPECT_EQ(test::read_file(ca_thumbprint_path(etc())), platform::hex(digest));
  EXPECT_EQ(test::read_file(ca_thumbprint_path(etc())).size(), 40u);

  const std::string key = test::read_file(ca_key_path(etc()));
  EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\r\n"));
  EXPECT_TRUE(crlf_lines(key));
  EXPECT_TRUE(crlf_lines(test::read_file(ca_cert_path(etc()))));
  EXPECT_EQ(mode_of(ca_key_path(etc())), 0600u);
  EXPECT_EQ(mode_of(ca_key_path(etc()).parent_path()), 0700u);
}

TEST(CaCommonName, ComputerNameWhenUsable) {
  EXPECT_EQ(ca_common_name("DEVBOX"), "Velnar Local CA (DEVBOX)");
  EXPECT_EQ(ca_common_name("GELİŞTİRME"), "Velnar Local CA (GELİŞTİRME)");
  EXPECT_EQ(ca_common_name(""), "Velnar Local CA");
  EXPECT_EQ(ca_common_name(std::nullopt), "Velnar Local CA");
  EXPECT_EQ(ca_common_name("BAD\xff"), "Velnar Local CA");
}

TEST_F(Tls, AuthorityIsKeptUntilItsKeyIsMissingOrForeign) {
  ASSERT_TRUE(ensure_local_ca(etc()));
  const std::string cert = test::read_file(ca_cert_path(etc()));
  const std::string key = test::read_file(ca_key_path(etc()));
  struct stat before {};
  ::stat(ca_cert_path(etc()).c_str(), &before);

  ASSERT_TRUE(ensure_local_ca(etc()));
  struct stat after {};
  ::stat(ca_cert_path(etc()).c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(test::read_file(ca_key_path(etc())), key);

  fs::remove(ca_key_path(etc()));
  ASSERT_TRUE(ensure_local_ca(etc()));
  EXPECT_NE(test::read_file(ca_cert_path(etc())), cert);
  EXPECT_NE(test::read_file(ca_key_path(etc())), key);

  // The key of another authority beside this certificate: the pair is made anew.
  test::TempDir other;
  ASSERT_TRUE(ensure_local_ca(other.path()));
  const std::string foreign_key = test::read_file(ca_key_path(other.path()));
  const std::string current_cert = test::read_file(ca_cert_path(etc()));
  test::write_file(ca_key_path(etc()), foreign_key);
  ASSERT_TRUE(ensure_local_ca(etc()));
  EXPECT_NE(test::read_file(ca_key_path(etc())), foreign_key);
  EXPECT_NE(test::read_file(ca_cert_path(etc())), current_cert);
}

TEST_F(Tls, SiteCertificateHasTheFieldsAndTheChain) {
  const auto paths = ensure_site_certificate(etc(), "shop.test", at(kCreation));
  ASSERT_TRUE(paths) << paths.error().diagnostic();
  EXPECT_EQ(paths->certificate, site_file("shop.test.crt"));
  EXPECT_EQ(paths->key, site_file("shop.test.key"));

  X509Ptr ca = load_cert(ca_cert_path(etc()));
  X509Ptr cert = load_cert(paths->certificate);
  ASSERT_TRUE(ca && cert);
  using Entries = std::vector<std::tuple<std::string, std::string, int>>;
  EXPECT_EQ(name_entries(X509_get_subject_name(cert.get())),
            (Entries{{"CN", "shop.test", V_ASN1_UTF8STRING}}));
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(ca.get())), 0);
  EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(ca.get())), 1);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  EXPECT_TRUE(is_p256(cert.get()));

  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
  EXPECT_EQ(name->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))),
            "shop.test");
  GENERAL_NAMES_free(names);

  EXPECT_TRUE(critical(cert.get(), NID_basic_constraints));
  EXPECT_FALSE(X509_check_ca(cert.get()));
  EXPECT_TRUE(critical(cert.get(), NID_key_usage));
  EXPECT_EQ(X509_get_key_usage(cert.get()),
            static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_TRUE(has_ext(cert.get(), NID_ext_key_usage));
  EXPECT_FALSE(critical(cert.get(), NID_ext_key_usage));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  ASSERT_NE(X509_get0_authority_key_id(cert.get()), nullptr);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(cert.get()),
                                  X509_get0_subject_key_id(ca.get())),
            0);
  EXPECT_NE(X509_get0_subject_key_id(cert.get()), nullptr);

  const std::int64_t issued = kCreation.time_since_epoch().count();
  EXPECT_EQ(unix_time(X509_get0_notBefore(cert.get())), issued - 86400);
  EXPECT_EQ(unix_time(X509_get0_notAfter(cert.get())), issued + 71280000);
  EXPECT_EQ(test::read_file(site_file("shop.test.expires")), std::to_string(issued + 71280000));

  const std::string chain = test::read_file(paths->certificate);
  const std::string ca_text = test::read_file(ca_cert_path(etc()));
  EXPECT_TRUE(chain.ends_with(ca_text));
  EXPECT_TRUE(crlf_lines(chain));
  EXPECT_EQ(chain.find("-----BEGIN CERTIFICATE-----"), 0u);
  EXPECT_EQ(chain.find("-----BEGIN CERTIFICATE-----", 1), chain.size() - ca_text.size());
  EXPECT_EQ(mode_of(paths->key), 0600u);
  EXPECT_EQ(mode_of(paths->key.parent_path()), 0700u);
}

TEST_F(Tls, AddressDomainsGetAnIpEntryAndOthersMustBeAscii) {
  for (const auto& [domain, size] : {std::pair{"127.0.0.1", 4}, std::pair{"::1", 16}}) {
    const auto paths = ensure_site_certificate(etc(), domain);
    ASSERT_TRUE(paths) << domain;
    X509Ptr cert = load_cert(paths->certificate);
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 0)->type, GEN_IPADD);
    EXPECT_EQ(ASN1_STRING_length(sk_GENERAL_NAME_value(names, 0)->d.iPAddress), size);
    GENERAL_NAMES_free(names);
  }
  const auto refused = ensure_site_certificate(etc(), "çay.test");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Internal);
  EXPECT_TRUE(refused.error().message().starts_with("iç hata: sertifika hatası: "))
      << refused.error().message();

  for (const char* bad : {"../x", "a/b", "", ".."}) {
    const auto result = ensure_site_certificate(etc(), bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().kind(), AppError::Kind::InvalidInput);
  }
  EXPECT_FALSE(fs::exists(etc() / "ssl" / "x.crt"));
}

TEST_F(Tls, RenewsWithinThirtyDaysOfExpiry) {
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test", at(kCreation)));
  const std::string first = test::read_file(site_file("shop.test.crt"));
  const sys_seconds expires = kCreation + seconds{71280000};

  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test", at(expires - seconds{2592000})));
  EXPECT_EQ(test::read_file(site_file("shop.test.crt")), first);

  const sys_seconds later = expires - seconds{2592000} + seconds{1};
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test", at(later)));
  EXPECT_NE(test::read_file(site_file("shop.test.crt")), first);
  EXPECT_EQ(test::read_file(site_file("shop.test.expires")),
            std::to_string((later + seconds{71280000}).time_since_epoch().count()));
}

TEST_F(Tls, ExpiryFileIsReadStrictly) {
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));
  const std::string far = std::to_string(
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 100 * 86400);
  struct Case {
    std::string text;
    bool reused;
  };
  const std::vector<Case> cases = {
      {" " + far + "\r\n", true},      {"+" + far, true}, {far + "x", false},  {"", false},
      {"99999999999999999999", false}, {"-5", false},     {"+-" + far, false}, {"0x10", false},
  };
  for (const Case& c : cases) {
    test::write_file(site_file("shop.test.expires"), c.text);
    const std::string before = test::read_file(site_file("shop.test.crt"));
    ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));
    EXPECT_EQ(test::read_file(site_file("shop.test.crt")) == before, c.reused) << c.text;
  }
}

TEST_F(Tls, MissingKeyOrAnotherAuthorityMeansANewSiteCertificate) {
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));
  std::string cert = test::read_file(site_file("shop.test.crt"));
  const std::string key = test::read_file(site_file("shop.test.key"));

  fs::remove(site_file("shop.test.key"));
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));
  EXPECT_NE(test::read_file(site_file("shop.test.crt")), cert);
  EXPECT_NE(test::read_file(site_file("shop.test.key")), key);

  // A new authority: the old site certificate no longer chains to the trusted root.
  cert = test::read_file(site_file("shop.test.crt"));
  fs::remove(ca_cert_path(etc()));
  fs::remove(ca_key_path(etc()));
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));
  EXPECT_NE(test::read_file(site_file("shop.test.crt")), cert);
  X509Ptr ca = load_cert(ca_cert_path(etc()));
  X509Ptr site = load_cert(site_file("shop.test.crt"));
  EXPECT_EQ(X509_verify(site.get(), X509_get0_pubkey(ca.get())), 1);
}

// A replaced key must not stay readable beside its successor, nor a copy an earlier version kept.
TEST_F(Tls, AReplacementLeavesOnlyTheNewFiles) {
  const auto names = [](const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
      out.insert(entry.path().filename().string());
    return out;
  };
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));
  const fs::path ca_dir = ca_cert_path(etc()).parent_path();
  test::write_file(ca_dir / "velnar-ca.key.bak", "an older key");
  test::write_file(site_file("shop.test.key.bak"), "an older key");

  // The key of another authority forces a new pair; an expired site file a new certificate.
  test::TempDir other;
  ASSERT_TRUE(ensure_local_ca(other.path()));
  test::write_file(ca_key_path(etc()), test::read_file(ca_key_path(other.path())));
  test::write_file(site_file("shop.test.expires"), "0");
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));

  EXPECT_EQ(names(ca_dir),
            (std::set<std::string>{"velnar-ca.crt", "velnar-ca.key", "velnar-ca.sha1"}));
  EXPECT_EQ(names(etc() / "ssl" / "sites"),
            (std::set<std::string>{"shop.test.crt", "shop.test.key", "shop.test.expires"}));
}

TEST_F(Tls, CorruptAuthorityKeyFailsOnlyWhenItMustSign) {
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));
  const std::string cert = test::read_file(site_file("shop.test.crt"));
  test::write_file(ca_key_path(etc()), "bozuk anahtar\n");

  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));
  EXPECT_EQ(test::read_file(site_file("shop.test.crt")), cert);

  const auto other = ensure_site_certificate(etc(), "blog.test");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), AppError::Kind::Internal);
  EXPECT_TRUE(other.error().message().starts_with("iç hata: sertifika hatası: "))
      << other.error().message();
  EXPECT_FALSE(fs::exists(site_file("blog.test.crt")));
  EXPECT_EQ(test::read_file(ca_key_path(etc())), "bozuk anahtar\n");
}

TEST_F(Tls, ARunOverManySitesReadsTheAuthorityOnce) {
  SiteCertificates run(etc());
  ASSERT_TRUE(run.ensure("shop.test"));  // makes the authority
  const fs::path ca_copy = m_home / "ca.crt";
  fs::copy_file(ca_cert_path(etc()), ca_copy);
  // Taken away in the middle of the run, the authority is not read, nor made, again: every site
  // of the run is signed by the one it found.
  fs::remove(ca_cert_path(etc()));
  fs::remove(ca_key_path(etc()));
  ASSERT_TRUE(run.ensure("blog.test"));
  EXPECT_FALSE(fs::exists(ca_cert_path(etc())));
  X509Ptr ca = load_cert(ca_copy);
  for (const char* site : {"shop.test.crt", "blog.test.crt"}) {
    X509Ptr cert = load_cert(site_file(site));
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(ca.get())), 1) << site;
  }
}

TEST_F(Tls, RemoveDeletesTheThreeFilesAndIgnoresMissingOnes) {
  remove_site_certificate(etc(), "none.test");
  ASSERT_TRUE(ensure_site_certificate(etc(), "shop.test"));
  remove_site_certificate(etc(), "shop.test");
  EXPECT_TRUE(fs::is_empty(etc() / "ssl" / "sites"));
}

}  // namespace
}  // namespace velnar
