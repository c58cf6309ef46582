/*
 * Tests the package manifest: both built-in manifests are pinned entry by entry, parse_manifest's
 * failures are compared as exact texts, and the path and installed-state helpers are run against
 * homes built in temporary folders. paths_in lays out a Paths value under one home, and
 * package_json writes a minimal file-format entry that cases edit by text replacement. Installed
 * state is judged from what exists at package_target_path, so most cases create files, folders or
 * links and then compare package_statuses, package_installed, package_present_version and
 * package_version_installed. Some tests read the source tree's README or steer load_manifest to a
 * file through VELNAR_TEST_MANIFEST.
 */
#include "components/manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

Paths paths_in(const fs::path& home) {
  // The values are given in the order Paths takes them; the tests later reach home, bin and etc
  // through it.
  return {home,
          home / "bin",
          home / "etc",
          home / "logs",
          home / "data",
          home / "appdata",
          home / "appdata" / "velnar.sqlite"};
}

bool lower_hex64(const std::string& text) {
  // A digest as the manifest stores it: exactly 64 characters, lowercase hex only, so uppercase
  // digits fail.
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Rows are compared by index, so reordering the manifest fails as surely as changing a field.
TEST(BuiltInManifest, WindowsHoldsTheTenPackagesInDocumentOrder) {
  struct Row {
    std::string kind, version;
    bool is_default;
    PackageFormat format;
    std::string file;
    std::uint64_t size;
    std::size_t url_count;
  };
  const auto Z = PackageFormat::Zip;
  const auto F = PackageFormat::File;
  const std::vector<Row> expected = {
      {"cacert", "2026-11-05", true, F, "cacert-2026-11-05.pem", 200116, 1},
      {"nginx", "1.30.6", true, Z, "nginx-1.30.6.zip", 2773293, 1},
      {"php", "8.4.27", true, Z, "php-8.4.27-1-nts-Win32-vs17-x64.zip", 35296081, 2},
      {"php", "8.3.36", false, Z, "php-8.3.36-1-nts-Win32-vs16-x64.zip", 34179998, 2},
      {"php", "8.5.12", false, Z, "php-8.5.12-1-nts-Win32-vs17-x64.zip", 36310917, 2},
      {"composer", "2.11.2", true, F, "composer-2.11.2.phar", 3815650, 1},
      {"wpcli", "2.12.0", true, F, "wp-cli-2.12.0.phar", 7142777, 1},
      {"phpmyadmin", "5.2.3", true, Z, "phpMyAdmin-5.2.3-all-languages.zip", 16431330, 1},
      {"node", "26.13.1", false, Z, "node-v26.13.1-win-x64.zip", 41166246, 1},
      {"mariadb", "11.8.9", true, Z, "mariadb-11.8.9-winx64.zip", 97016251, 1},
  };
  const Manifest m = load_manifest(platform::Target::Windows);
  EXPECT_EQ(m.schema, 1u);
  ASSERT_EQ(m.packages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Package& p = m.packages[i];
    const Row& r = expected[i];
    // The file name labels every failure in this row.
    SCOPED_TRACE(r.file);
    EXPECT_EQ(enum_text(p.kind), r.kind);
    EXPECT_EQ(p.version, r.version);
    EXPECT_EQ(p.is_default, r.is_default);
    EXPECT_EQ(p.format, r.format);
    EXPECT_EQ(p.file, r.file);
    EXPECT_EQ(p.size, r.size);
    EXPECT_TRUE(lower_hex64(p.sha256)) << p.sha256;
    EXPECT_FALSE(p.sha256_source.empty());
    ASSERT_EQ(p.urls.size(), r.url_count);
    for (const std::string& url : p.urls)
      EXPECT_TRUE(url.starts_with("https://")) << url;
    // Every address serves the named file (Composer's publisher names it without the version).
    if (p.kind != PackageKind::Composer) {
      EXPECT_TRUE(p.urls.front().ends_with("/" + p.file));
    }
    if (p.kind == PackageKind::Php) {
      // The release folder first, the archive folder for versions that left it second.
      EXPECT_EQ(p.urls[0].find("/archives/"), std::string::npos);
      EXPECT_NE(p.urls[1].find("/archives/"), std::string::npos);
    }
  }
}

// Only default entries are listed, smallest size first, each with kind, version, size and
// installed in that key order. Ten entries less the three non-defaults (two extra php and node)
// leave seven, from cacert at 200116 bytes to mariadb at 97016251.
TEST(GetPackages, EmptyHomeListsTheSevenDefaultsSmallestFirst) {
  TempDir home;
  const nlohmann::ordered_json list =
      package_statuses(load_manifest(platform::Target::Windows), paths_in(home.path()));
  const nlohmann::ordered_json expected = test::parse_ordered_json(R"([
    {"kind": "cacert", "version": "2026-11-05", "size": 200116, "installed": false},
    {"kind": "nginx", "version": "1.30.6", "size": 2773293, "installed": false},
    {"kind": "composer", "version": "2.11.2", "size": 3815650, "installed": false},
    {"kind": "wpcli", "version": "2.12.0", "size": 7142777, "installed": false},
    {"kind": "phpmyadmin", "version": "5.2.3", "size": 16431330, "installed": false},
    {"kind": "php", "version": "8.4.27", "size": 35296081, "installed": false},
    {"kind": "mariadb", "version": "11.8.9", "size": 97016251, "installed": false}
  ])");
  EXPECT_EQ(test::dump_json(list), test::dump_json(expected));  // dump compares the key order too
}

// Versioned kinds get a folder named after the version ("9.1" here); cacert, composer, wpcli and
// phpmyadmin get a fixed file or folder whatever the version, phpmyadmin under home/apps.
TEST(PackageTargetPath, EveryKindHasItsPlace) {
  const Paths paths = paths_in("/h");
  const std::vector<std::pair<PackageKind, std::string>> cases = {
      {PackageKind::Cacert, "/h/etc/ssl/cacert.pem"},
      {PackageKind::Nginx, "/h/bin/nginx/9.1"},
      {PackageKind::Php, "/h/bin/php/9.1"},
      {PackageKind::Mariadb, "/h/bin/mariadb/9.1"},
      {PackageKind::Composer, "/h/bin/composer/composer.phar"},
      {PackageKind::Wpcli, "/h/bin/wp-cli/wp-cli.phar"},
      {PackageKind::Phpmyadmin, "/h/apps/phpmyadmin"},
      {PackageKind::Node, "/h/bin/node/9.1"},
  };
  for (const auto& [kind, path] : cases) {
    Package p;
    p.kind = kind;
    p.version = "9.1";
    EXPECT_EQ(package_target_path(p, paths), fs::path(path)) << enum_text(kind);
  }
}

TEST(GetPackages, InstalledFollowsTheTargetsKindAndLinks) {
  const Manifest m = load_manifest(platform::Target::Windows);
  // Reads the flag of the first listed item of this kind; a kind missing from the list, such as a
  // non-default one, fails the test.
  auto installed = [&](const Paths& paths, std::string_view kind) {
    for (const auto& item : package_statuses(m, paths)) {
      if (item["kind"] == kind) return item["installed"].get<bool>();
    }
    ADD_FAILURE() << kind;
    return false;
  };
  struct Case {
    std::string what, kind;
    std::function<void(const Paths&)> setup;
    bool expected;
  };
  // A folder where a file belongs, or a file where a folder belongs, does not count; links are
  // followed, so a broken link does not count; for php only the default version's folder counts,
  // and any composer.phar counts.
  const std::vector<Case> cases = {
      {"a folder where the CA bundle belongs", "cacert",
       [](const Paths& p) { fs::create_directories(p.etc / "ssl" / "cacert.pem"); }, false},
      {"the CA bundle file", "cacert",
       [](const Paths& p) { test::write_file(p.etc / "ssl" / "cacert.pem", "x"); }, true},
      {"a file where the nginx folder belongs", "nginx",
       [](const Paths& p) { test::write_file(p.bin / "nginx" / "1.30.6", "x"); }, false},
      {"a link to a folder", "nginx",
       [](const Paths& p) {
         fs::create_directories(p.home / "elsewhere");
         fs::create_directories(p.bin / "nginx");
         fs::create_directory_symlink(p.home / "elsewhere", p.bin / "nginx" / "1.30.6");
       },
       true},
      {"a broken link", "nginx",
       [](const Paths& p) {
         fs::create_directories(p.bin / "nginx");
         fs::create_directory_symlink(p.home / "gone", p.bin / "nginx" / "1.30.6");
       },
       false},
      {"another PHP version only", "php",
       [](const Paths& p) { fs::create_directories(p.bin / "php" / "8.4.26"); }, false},
      {"the default PHP version", "php",
       [](const Paths& p) { fs::create_directories(p.bin / "php" / "8.4.27"); }, true},
      {"any composer.phar", "composer",
       [](const Paths& p) { test::write_file(p.bin / "composer" / "composer.phar", "old"); }, true},
  };
  for (const Case& c : cases) {
    TempDir home;
    const Paths paths = paths_in(home.path());
    c.setup(paths);
    EXPECT_EQ(installed(paths, c.kind), c.expected) << c.what;
  }
}

std::string package_json(const std::string& kind, std::uint64_t size, bool is_default,
                         const std::string& file) {
  // The entry has every key a file-format package needs; dump_json writes compact text, which is
  // why the replacements in ParseManifest are written without spaces, such as "size":1.
  return test::dump_json(nlohmann::ordered_json{{"kind", kind},
                                                {"version", "1"},
                                                {"default", is_default},
                                                {"format", "file"},
                                                {"file", file},
                                                {"size", size},
                                                {"sha256", std::string(64, 'a')},
                                                {"sha256Source", "x"},
                                                {"urls", nlohmann::json::array()}});
}

// Non-defaults are dropped and equal sizes keep document order: php (10) before cacert (10), then
// nginx (30), giving b, d, a; node is not default.
TEST(DefaultPackages, SortsBySizeAndKeepsDocumentOrderForEqualSizes) {
  const std::string doc = R"({"schema": 1, "packages": [)" + package_json("nginx", 30, true, "a") +
                          "," + package_json("php", 10, true, "b") + "," +
                          package_json("node", 5, false, "c") + "," +
                          package_json("cacert", 10, true, "d") + "]}";
  const auto m = parse_manifest(doc);
  ASSERT_TRUE(m) << m.error().diagnostic();
  std::vector<std::string> files;
  for (const Package* p : default_packages(m->packages))
    files.push_back(p->file);
  EXPECT_EQ(files, (std::vector<std::string>{"b", "d", "a"}));
}

TEST(ParseManifest, IsStrictAboutFieldsButSkipsUnknownKeys) {
  const std::string good = package_json("nginx", 1, true, "a");
  // Replaces the first match of from in the compact package text and wraps it in a one-package
  // document.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string p = good;
    p.replace(p.find(from), from.size(), to);
    return R"({"schema": 1, "packages": [)" + p + "]}";
  };
  struct Case {
    std::string what, doc;
    std::string error;  // empty: read
  };
  // Unknown keys at the top level and inside a package are skipped. Package errors carry the
  // "packages[0]: " prefix. A schema of 4294967296, one more than the largest 32-bit unsigned
  // value, is refused.
  const std::vector<Case> cases = {
      {"as written",
       R"({"schema": 1, "updated": "2026-11-13", "extra": [1], "packages": [)" + good + "]}", ""},
      {"unknown package key", with(R"("kind")", R"("note": 1, "kind")"), ""},
      {"missing key", with(R"("sha256Source":"x",)", ""),
       "packages[0]: missing field `sha256Source`"},
      {"unknown kind", with(R"("kind":"nginx")", R"("kind":"apache")"),
       "packages[0]: unknown kind `apache`"},
      {"unknown format", with(R"("format":"file")", R"("format":"tar")"),
       "packages[0]: unknown format `tar`"},
      {"negative size", with(R"("size":1)", R"("size":-1)"),
       "packages[0]: `size` must be an unsigned integer"},
      {"fractional size", with(R"("size":1)", R"("size":1.5)"),
       "packages[0]: `size` must be an unsigned integer"},
      {"default as text", with(R"("default":true)", R"("default":"true")"),
       "packages[0]: `default` must be a boolean"},
      {"url not a string", with(R"("urls":[])", R"("urls":[1])"),
       "packages[0]: `urls` must hold strings"},
      {"urls not a list", with(R"("urls":[])", R"("urls":"x")"),
       "packages[0]: `urls` must be an array"},
      {"package not an object", R"({"schema": 1, "packages": [1]})",
       "packages[0]: packages[0] must be an object"},
      {"packages not a list", R"({"schema": 1, "packages": {}})", "`packages` must be an array"},
      {"trailing characters", R"({"schema": 1, "packages": []} x)",
       "[json.exception.parse_error.101] parse error at line 1, column 31: syntax error while "
       "parsing value - invalid literal; last read: '\"packages\": []} x'; expected end of input"},
      {"schema too large", R"({"schema": 4294967296, "packages": []})",
       "`schema` must be an unsigned integer"},
      {"not an object", "[]", "the document must be an object"},
  };
  for (const Case& c : cases) {
    const auto m = parse_manifest(c.doc);
    // A case reads exactly when its expected error is empty.
    EXPECT_EQ(m.has_value(), c.error.empty()) << c.what;
    if (!m) {
      EXPECT_EQ(m.error().kind(), AppError::Kind::Internal) << c.what;
      // get returns null when the error holds another payload, which the ASSERT_NE checks before
      // the text is read.
      const auto* internal = m.error().get<err::Internal>();
      ASSERT_NE(internal, nullptr) << c.what;
      EXPECT_EQ(internal->text, c.error) << c.what;
    }
  }
}

// On Linux the web stack and Composer come from the distribution: no versions, digests or
// addresses of ours, only the distribution's package names (the first one names the version);
// Composer brings its PHP libraries, but nothing the home's PHP provides. The CA bundle is the
// system's; WP-CLI and phpMyAdmin keep the publishers' files of the Windows manifest.
TEST(BuiltInManifest, LinuxTakesTheServersFromTheDistribution) {
  const Manifest linux_manifest = load_manifest(platform::Target::Linux);
  const Manifest windows = load_manifest(platform::Target::Windows);
  struct Row {
    std::string kind;
    bool is_default;
    PackageFormat format;
    std::vector<std::string> debs;
  };
  // The servers and Composer come as distribution packages; cacert uses the system bundle, and
  // wpcli and phpmyadmin keep file and archive formats.
  const auto D = PackageFormat::Deb;
  const std::vector<Row> expected = {
      {"cacert", true, PackageFormat::System, {}},
      {"nginx", true, D, {"nginx", "nginx-common"}},
      {"php",
       true,
       D,
       {"php8.2-cgi", "php8.2-cli", "php8.2-common", "php8.2-opcache", "php8.2-bz2", "php8.2-curl",
        "php8.2-gd", "php8.2-intl", "php8.2-mbstring", "php8.2-mysql", "php8.2-sqlite3",
        "php8.2-xml", "php8.2-zip"}},
      {"composer",
       true,
       D,
       {"composer",
        "jsonlint",
        "php-composer-ca-bundle",
        "php-composer-class-map-generator",
        "php-composer-metadata-minifier",
        "php-composer-pcre",
        "php-composer-semver",
        "php-composer-spdx-licenses",
        "php-composer-xdebug-handler",
        "php-json-schema",
        "php-psr-container",
        "php-psr-log",
        "php-react-promise",
        "php-seld-signal-handler",
        "php-symfony-console",
        "php-symfony-deprecation-contracts",
        "php-symfony-filesystem",
        "php-symfony-finder",
        "php-symfony-process",
        "php-symfony-service-contracts",
        "php-symfony-string"}},
      {"wpcli", true, PackageFormat::File, {}},
      {"phpmyadmin", true, PackageFormat::Zip, {}},
      {"node", false, D, {"nodejs", "libnode108"}},
      {"mariadb", true, D, {"mariadb-server-core", "mariadb-client-core", "mariadb-client"}},
  };
  // The count and order of entries must match the rows exactly.
  ASSERT_EQ(linux_manifest.packages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Package& p = linux_manifest.packages[i];
    SCOPED_TRACE(expected[i].kind);
    EXPECT_EQ(enum_text(p.kind), expected[i].kind);
    EXPECT_EQ(p.is_default, expected[i].is_default);
    EXPECT_EQ(p.format, expected[i].format);
    EXPECT_EQ(p.debs, expected[i].debs);
    if (p.format == D) {
      EXPECT_TRUE(p.version.empty());  // the distribution's candidate decides
    }
    // Only the composer entry carries a dependency rule.
    EXPECT_EQ(p.dependencies.has_value(), p.kind == PackageKind::Composer);
    // Each file or archive entry must match a Windows entry of the same file name, with the same
    // digest and addresses.
    if (p.format == PackageFormat::File || p.format == PackageFormat::Zip) {
      const auto same = std::find_if(windows.packages.begin(), windows.packages.end(),
                                     [&](const Package& w) { return w.file == p.file; });
      ASSERT_NE(same, windows.packages.end());
      EXPECT_EQ(same->sha256, p.sha256);
      EXPECT_EQ(same->urls, p.urls);
    }
  }
  EXPECT_EQ(linux_manifest.packages[0].system_path, fs::path(kSystemCaBundle));
  // Entry 3 is composer: follow "php-*", but leave out the versioned PHP packages and the shared
  // PHP ones listed second.
  EXPECT_EQ(linux_manifest.packages[3].dependencies,
            (DebDependencies{{"php-*"},
                             {"php8.2-*", "php-common", "php-cli", "php-intl", "php-mbstring"}}));

  // The system's CA bundle counts as installed when it is there, links followed.
  TempDir dir;
  // A copy of the bundle entry is pointed at a temporary path so existence can be controlled.
  Package bundle = linux_manifest.packages[0];
  const Paths paths = paths_in(dir.path());
  EXPECT_EQ(package_target_path(bundle, paths), fs::path(kSystemCaBundle));
  bundle.system_path = dir / "certs" / "bundle.crt";
  EXPECT_FALSE(package_installed(bundle, paths));
  test::write_file(dir / "real.crt", "x");
  fs::create_directories(dir / "certs");
  fs::create_symlink(dir / "real.crt", bundle.system_path);
  // A link to an existing file makes the bundle installed; before it existed, it was not.
  EXPECT_TRUE(package_installed(bundle, paths));

  // Distribution kinds take a folder named after the version they are given, e.g.
  // bin/composer/2.5.5, instead of the Windows composer.phar file.
  Package php = linux_manifest.packages[2];
  php.version = "8.2.36";
  EXPECT_EQ(package_target_path(php, paths), paths.bin / "php" / "8.2.36");
  Package composer = linux_manifest.packages[3];
  composer.version = "2.5.5";
  EXPECT_EQ(package_target_path(composer, paths), paths.bin / "composer" / "2.5.5");
}

// The publishers' own SHA-256 of the two files the distribution does not ship, the same in both
// manifests. Composer's Windows archive still waits for its digest.
TEST(BuiltInManifest, WpCliAndPhpMyAdminCarryThePublishersDigests) {
  // For each target, digests are gathered by file name from the file and archive entries only.
  for (const platform::Target target : {platform::Target::Windows, platform::Target::Linux}) {
    const Manifest m = load_manifest(target);
    std::map<std::string, std::string> digests;
    for (const Package& p : m.packages) {
      if (p.format == PackageFormat::File || p.format == PackageFormat::Zip) {
        digests[p.file] = p.sha256;
        if (p.file == "wp-cli-2.12.0.phar" || p.file.starts_with("phpMyAdmin-")) {
          // The source of these two digests must not be marked as a placeholder.
          EXPECT_EQ(p.sha256_source.find("placeholder"), std::string::npos) << p.sha256_source;
        }
      }
    }
    EXPECT_EQ(digests["wp-cli-2.12.0.phar"],
              "ce34ddd838f7351d6759068d09793f26755463b4a4610a5a5c0a97b68220d85c");
    EXPECT_EQ(digests["phpMyAdmin-5.2.3-all-languages.zip"],
              "2d2e13c735366d318425c78e4ee2cc8fc648d77faba3ddea2cd516e43885733f");
    if (target == platform::Target::Windows) {
      // On Windows the composer digest is still 64 zeros; on Linux composer is a distribution
      // package, so there is no file entry.
      EXPECT_EQ(digests["composer-2.11.2.phar"], std::string(64, '0'));
    } else {
      EXPECT_FALSE(digests.contains("composer-2.11.2.phar"));
    }
  }
}

// The README tells users which Windows files cannot be installed yet: every entry still waiting
// for its publisher's digest is named there with its version, and no entry with a real digest is
// listed among them.
TEST(BuiltInManifest, TheReadmeNamesEveryWindowsEntryWaitingForItsDigest) {
  // VELNAR_SOURCE_DIR comes from the build and names the source tree holding README.md.
  std::ifstream in(fs::path(VELNAR_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(in) << "README.md";
  const std::string readme{std::istreambuf_iterator<char>(in), {}};
  const std::string intro = "entries of the Windows manifest still carry";
  const auto list = readme.find(intro);
  ASSERT_NE(list, std::string::npos);
  // The paragraph runs from the intro sentence to the first list item after it; with no list item,
  // substr takes the rest of the file.
  const std::string paragraph = readme.substr(list, readme.find("\n- ", list) - list);
  std::size_t waiting = 0;
  for (const Package& p : load_manifest(platform::Target::Windows).packages) {
    // An all-zero digest marks an entry still waiting; its version must appear in the paragraph.
    if (p.sha256 == std::string(64, '0')) {
      ++waiting;
      EXPECT_NE(paragraph.find(p.version), std::string::npos) << p.file;
    }
  }
  EXPECT_EQ(waiting, 8u);  // the CA bundle, nginx, three PHP, Composer, Node.js and MariaDB
}

// A distribution package is installed while any usable build of its kind is, whatever the
// candidate is now or whether the index answered at all; the version shown is the candidate's when
// that build is there, else the newest installed one. Installed by version means exactly the
// candidate's build.
TEST(DebPackages, AnInstalledBuildOfTheKindCountsWhateverTheCandidate) {
  const Manifest linux_manifest = load_manifest(platform::Target::Linux);
  // An empty php-cgi under bin/php/<version> is enough to make that version usable in these cases.
  const auto add_php = [](const Paths& p, const std::string& version) {
    test::write_file(p.bin / "php" / version / "php-cgi", "");
  };
  // Composer's build counts only with its launcher at bin/composer/<version>/bin/composer.
  const auto add_composer = [](const Paths& p, const std::string& version) {
    test::write_file(p.bin / "composer" / version / "bin" / "composer", "<?php");
  };
  struct Case {
    std::string what;
    std::size_t package;  // in the Linux manifest
    std::string candidate;
    std::function<void(const Paths&)> setup;
    // The version package_present_version should report; nullopt also means not installed. exact
    // is what package_version_installed should return.
    std::optional<std::string> present;
    bool exact;
  };
  // With candidate 8.2.37 and only 8.2.36 present, 8.2.36 is reported, installed but not exact.
  // The candidate's build wins over newer ones (2.5.5 beside 2.10.1), an empty candidate still
  // finds 8.2.36, and 7.4.33 or a folder without php-cgi counts as nothing.
  const std::vector<Case> cases = {
      {"nothing installed", 2, "8.2.37", [](const Paths&) {}, std::nullopt, false},
      {"the candidate moved on", 2, "8.2.37", [&](const Paths& p) { add_php(p, "8.2.36"); },
       "8.2.36", false},
      {"the candidate's build among others", 2, "8.2.36",
       [&](const Paths& p) {
         add_php(p, "8.2.36");
         add_php(p, "8.2.37");
       },
       "8.2.36", true},
      {"the index did not answer", 2, "", [&](const Paths& p) { add_php(p, "8.2.36"); }, "8.2.36",
       false},
      {"a PHP too old to use", 2, "8.2.37", [&](const Paths& p) { add_php(p, "7.4.33"); },
       std::nullopt, false},
      {"a version folder without php-cgi", 2, "8.2.37",
       [](const Paths& p) { fs::create_directories(p.bin / "php" / "8.2.36"); }, std::nullopt,
       false},
      {"Composer's launcher", 3, "2.5.6", [&](const Paths& p) { add_composer(p, "2.5.5"); },
       "2.5.5", false},
      {"Composer's newest build", 3, "2.5.5",
       [&](const Paths& p) {
         add_composer(p, "2.5.5");
         add_composer(p, "2.10.1");
       },
       "2.5.5", true},
      {"Composer's folder without its launcher", 3, "2.5.5",
       [](const Paths& p) { fs::create_directories(p.bin / "composer" / "2.5.5" / "share"); },
       std::nullopt, false},
      {"a Windows archive is no distribution Composer", 3, "2.5.5",
       [](const Paths& p) { test::write_file(p.bin / "composer" / "composer.phar", "x"); },
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    TempDir home;
    const Paths paths = paths_in(home.path());
    c.setup(paths);
    // at checks the index; the candidate is then written over the entry's empty version.
    Package package = linux_manifest.packages.at(c.package);
    package.version = c.candidate;
    EXPECT_EQ(package_present_version(package, paths), c.present) << c.what;
    EXPECT_EQ(package_installed(package, paths), c.present.has_value()) << c.what;
    EXPECT_EQ(package_version_installed(package, paths), c.exact) << c.what;
  }

  // The package list shows the build that is there, with the candidate's download size.
  TempDir home;
  const Paths paths = paths_in(home.path());
  add_php(paths, "8.2.36");
  Manifest offered = linux_manifest;
  offered.packages[2].version = "8.2.37";
  offered.packages[2].size = 12345;
  for (const auto& item : package_statuses(offered, paths)) {
    // Only the php item is checked.
    if (item["kind"] != "php") continue;
    EXPECT_EQ(test::dump_json(item),
              R"({"kind":"php","version":"8.2.36","size":12345,"installed":true})");
  }
}

// A deb entry needs no version, file or digest, but needs a non-empty debs list of strings;
// dependencies are optional but must be an object with both follow and leaveOut. A system entry
// needs an absolute path, and every entry needs default.
TEST(ParseManifest, DistributionAndSystemPackagesNeedTheirOwnKeys) {
  const auto read = [](const std::string& package) {
    return parse_manifest(R"({"schema": 1, "packages": [)" + package + "]}");
  };
  const auto deb = read(R"({"kind": "php", "default": true, "format": "deb",
                             "debs": ["php8.2-cgi", "php8.2-cli"], "note": 1})");
  ASSERT_TRUE(deb) << deb.error().diagnostic();
  EXPECT_EQ(deb->packages[0].debs, (std::vector<std::string>{"php8.2-cgi", "php8.2-cli"}));
  EXPECT_FALSE(deb->packages[0].dependencies);
  const auto with_dependencies =
      read(R"({"kind": "composer", "default": true, "format": "deb", "debs": ["composer"],
               "dependencies": {"follow": ["php-*"], "leaveOut": ["php-cli"]}})");
  ASSERT_TRUE(with_dependencies) << with_dependencies.error().diagnostic();
  EXPECT_EQ(with_dependencies->packages[0].dependencies, (DebDependencies{{"php-*"}, {"php-cli"}}));

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"kind": "php", "default": true, "format": "deb"})", "missing field `debs`"},
      {R"({"kind": "php", "default": true, "format": "deb", "debs": []})",
       "`debs` must not be empty"},
      {R"({"kind": "php", "default": true, "format": "deb", "debs": [1]})",
       "`debs` must hold strings"},
      {R"({"kind": "composer", "default": true, "format": "deb", "debs": ["composer"],
           "dependencies": ["php-*"]})",
       "`dependencies`: `dependencies` must be an object"},
      {R"({"kind": "composer", "default": true, "format": "deb", "debs": ["composer"],
           "dependencies": {"follow": ["php-*"]}})",
       "`dependencies`: missing field `leaveOut`"},
      {R"({"kind": "cacert", "default": true, "format": "system", "path": "certs/a.crt"})",
       "`path` must be absolute"},
      {R"({"kind": "cacert", "format": "system", "path": "/a.crt"})", "missing field `default`"},
  };
  for (const auto& [package, error] : refused) {
    const auto m = read(package);
    ASSERT_FALSE(m) << package;
    // Each refusal is reported for the first package, so the text is prefixed with "packages[0]:
    // ".
    EXPECT_EQ(m.error().get<err::Internal>()->text, "packages[0]: " + error) << package;
  }
}

TEST(LoadManifest, TestBuildsReadTheOverrideFile) {
  TempDir dir;
  const std::string doc =
      R"({"schema": 1, "packages": [)" + package_json("php", 7, true, "x.zip") + "]}";
  test::write_file(dir / "m.json", doc);
  // ScopedEnv holds the variable for this scope, and load_manifest without a target reads the file
  // it names.
  test::ScopedEnv env("VELNAR_TEST_MANIFEST", (dir / "m.json").string());
  const Manifest m = load_manifest();
  ASSERT_EQ(m.packages.size(), 1u);
  EXPECT_EQ(m.packages[0].file, "x.zip");
}

// load_manifest ends the process both when the override file fails to parse and when its schema is
// not 1. Each ScopedEnv is set inside the death statement, so the test's own process never runs
// it.
TEST(LoadManifestDeathTest, AManifestThatDoesNotReadEndsTheProcess) {
  TempDir dir;
  test::write_file(dir / "bad.json", R"({"schema": 1, "packages": [{"kind": "nginx"}]})");
  test::write_file(dir / "v2.json", R"({"schema": 2, "packages": []})");
  // The expected message is a regular expression, so the brackets of packages[0] are escaped.
  EXPECT_DEATH(
      {
        test::ScopedEnv env("VELNAR_TEST_MANIFEST", (dir / "bad.json").string());
        load_manifest();
      },
      "gömülü components.json geçerli olmalı: packages\\[0\\]: missing field `version`");
  EXPECT_DEATH(
      {
        test::ScopedEnv env("VELNAR_TEST_MANIFEST", (dir / "v2.json").string());
        load_manifest();
      },
      "gömülü bildirim şeması desteklenmiyor");
}

}  // namespace
}  // namespace velnar
