// What apt answers, read: candidates, index records, the component's version, and the package's
// resolution with its errors. The apt programs themselves are driven in the integration tests.

#include "components/package_index.hpp"

#include <gtest/gtest.h>

namespace velnar {
namespace {

TEST(UpstreamVersion, KeepsTheLeadingNumbersOfTheUpstreamPart) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"8.2.36-1~deb12u1", "8.2.36"},
      {"1:10.11.19-0+deb12u1", "10.11.19"},
      {"1.22.1-9+deb12u12", "1.22.1"},
      {"18.19.0+dfsg-6~deb12u2", "18.19.0"},
      {"20.20.2-1nodesource1+repack1", "20.20.2"},
      {"2.0~rc1-1", "2.0"},
      {"3.1.4-beta-2", "3.1.4"},  // the revision follows the last hyphen
      {"1.2", "1.2"},             // a native package has no revision
      {"5:1.2.3.", "1.2.3"},
      {"1.2.3.4.5-1", std::nullopt},
      {"beta-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [candidate, expected] : cases) {
    EXPECT_EQ(upstream_version(candidate), expected) << candidate;
  }
}

TEST(AptOutput, PolicyGivesEachPackagesCandidate) {
  const auto candidates = parse_apt_policy(
      "nginx:\n"
      "  Installed: 1.22.1-9+deb12u12\n"
      "  Candidate: 1.22.1-9+deb12u12\n"
      "  Version table:\n"
      " *** 1.22.1-9+deb12u12 500\n"
      "        500 http://deb.debian.org/debian-security bookworm-security/main amd64 Packages\n"
      "php8.3-cgi:\n"
      "  Installed: (none)\n"
      "  Candidate: (none)\n"
      "  Version table:\n");
  EXPECT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates.at("nginx"), "1.22.1-9+deb12u12");
  EXPECT_EQ(candidates.at("php8.3-cgi"), std::nullopt);
}

TEST(AptOutput, RecordsKeepTheFieldsOfEachStanza) {
  const auto records = parse_apt_records(
      "Package: nginx\n"
      "Version: 1.22.1-9+deb12u12\n"
      "Installed-Size: 1336\n"
      "Depends: libc6 (>= 2.34),\n"
      " libssl3 (>= 3.0.0)\n"
      "Filename: pool/updates/main/n/nginx/nginx_1.22.1-9+deb12u12_amd64.deb\n"
      "Size: 532740\n"
      "SHA256: 1A1014CD0DCC0B46B5C9369713D5781493D7EFFC9B4C25C78AC6369CB4BB71B2\n"
      "\n"
      "Package: nginx\n"
      "Version: 1.22.1-9+deb12u12\n"
      "Status: install ok installed\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].package, "nginx");
  EXPECT_EQ(records[0].filename, "pool/updates/main/n/nginx/nginx_1.22.1-9+deb12u12_amd64.deb");
  EXPECT_EQ(records[0].size, 532740u);
  EXPECT_EQ(records[0].installed_kib, 1336u);
  EXPECT_EQ(records[0].sha256, "1a1014cd0dcc0b46b5c9369713d5781493d7effc9b4c25c78ac6369cb4bb71b2");
  EXPECT_TRUE(records[1].filename.empty());  // what dpkg's status knows: nothing to download
}

// apt-cache answered by the test: policy first, then show.
CaptureRun answering(std::string policy, std::string show) {
  return [policy, show](const ToolCommand& command, std::chrono::seconds) -> Result<std::string> {
    EXPECT_EQ(command.env, (std::vector<EnvPair>{{"LC_ALL", "C"}}));
    return command.args.at(0) == "policy" ? policy : show;
  };
}

std::string record(const std::string& package, const std::string& version, int size) {
  return "Package: " + package + "\nVersion: " + version + "\nFilename: pool/" + package + "_" +
         version + "_amd64.deb\nSize: " + std::to_string(size) + "\nSHA256: " +
         std::string(64, 'a') + "\nInstalled-Size: 2\n\n";
}

TEST(ResolveDebPackage, TheFirstPackageNamesTheVersionAndTheSizesAddUp) {
  Package php;
  php.kind = PackageKind::Php;
  php.format = PackageFormat::Deb;
  php.debs = {"php8.2-cgi", "php8.2-curl"};
  const Status done = resolve_deb_package(
      php, answering("php8.2-cgi:\n  Candidate: 8.2.36-1~deb12u1\n"
                     "php8.2-curl:\n  Candidate: 8.2.36-1~deb12u1\n",
                     record("php8.2-cgi", "8.2.36-1~deb12u1", 100) +
                         record("php8.2-curl", "8.2.36-1~deb12u1", 20)));
  ASSERT_TRUE(done) << done.error().diagnostic();
  EXPECT_EQ(php.version, "8.2.36");
  EXPECT_EQ(php.size, 120u);
  ASSERT_EQ(php.deb_files.size(), 2u);
  EXPECT_EQ(php.deb_files[1], (DebFile{"php8.2-curl", "8.2.36-1~deb12u1",
                                       "php8.2-curl_8.2.36-1~deb12u1_amd64.deb", 20,
                                       std::string(64, 'a'), 2048}));
}

TEST(ResolveDebPackage, AMissingOrStaleIndexNamesAptGetUpdate) {
  const std::string hint = "; paket listesini 'sudo apt-get update' ile yenileyin";
  struct Case {
    std::string what, policy, show, error;
  };
  const std::vector<Case> cases = {
      {"no candidate", "nginx:\n  Candidate: (none)\nnginx-common:\n  Candidate: (none)\n", "",
       "indirme başarısız: nginx, nginx-common: dağıtımın paket dizininde yok" + hint},
      {"unknown to apt", "", "", "indirme başarısız: nginx, nginx-common: dağıtımın paket dizininde yok" + hint},
      {"only the installed status knows the version",
       "nginx:\n  Candidate: 1.0-1\nnginx-common:\n  Candidate: 1.0-1\n",
       "Package: nginx\nVersion: 1.0-1\nStatus: install ok installed\n\n" +
           record("nginx-common", "1.0-1", 5),
       "indirme başarısız: nginx: dağıtımın paket dizininde yok" + hint},
  };
  for (const Case& c : cases) {
    Package nginx;
    nginx.kind = PackageKind::Nginx;
    nginx.format = PackageFormat::Deb;
    nginx.debs = {"nginx", "nginx-common"};
    const Status done = resolve_deb_package(nginx, answering(c.policy, c.show));
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().message(), c.error) << c.what;
    EXPECT_TRUE(nginx.version.empty()) << c.what;
  }
}

TEST(ResolveManifest, OffersOnlyWhatTheDistributionHas) {
  Manifest manifest;
  for (const auto& [kind, is_default, debs] :
       std::vector<std::tuple<PackageKind, bool, std::vector<std::string>>>{
           {PackageKind::Php, true, {"php8.2-cgi"}},
           {PackageKind::Php, false, {"php8.4-cgi"}},
           {PackageKind::Mariadb, true, {"mariadb-server-core"}}}) {
    Package p;
    p.kind = kind;
    p.is_default = is_default;
    p.format = PackageFormat::Deb;
    p.debs = debs;
    manifest.packages.push_back(p);
  }
  resolve_manifest(manifest, answering("php8.2-cgi:\n  Candidate: 8.2.36-1~deb12u1\n",
                                       record("php8.2-cgi", "8.2.36-1~deb12u1", 9)));
  // The PHP the distribution lacks is not offered; a default it lacks stays, unresolved, so that
  // installing it says why.
  ASSERT_EQ(manifest.packages.size(), 2u);
  EXPECT_EQ(manifest.packages[0].version, "8.2.36");
  EXPECT_EQ(manifest.packages[1].kind, PackageKind::Mariadb);
  EXPECT_TRUE(manifest.packages[1].version.empty());
}

}  // namespace
}  // namespace velnar
