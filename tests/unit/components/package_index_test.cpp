// What apt answers, read: candidates, index records, the component's version, and the package's
// resolution with its errors. The apt programs themselves are driven in the integration tests.

#include "components/package_index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <thread>

#include "app/state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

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
  // The first of each group of alternatives, without versions or architectures, lines folded.
  EXPECT_EQ(records[0].depends, (std::vector<std::string>{"libc6", "libssl3"}));
  EXPECT_EQ(parse_apt_records("Package: composer\nPre-Depends: dpkg (>= 1.17)\n"
                              "Depends: php-cli:any, jsonlint (>= 1.4) | php-alt, php-common\n")
                .at(0)
                .depends,
            (std::vector<std::string>{"dpkg", "php-cli", "jsonlint", "php-common"}));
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

// An index of a few packages at version 1-1 that answers what it is asked and counts apt's runs.
struct TableIndex {
  std::map<std::string, std::string> depends;  // package -> its Depends field
  int runs = 0;

  CaptureRun run() {
    return [this](const ToolCommand& command, std::chrono::seconds) -> Result<std::string> {
      ++runs;
      std::string out;
      for (std::size_t i = 1; i < command.args.size(); ++i) {
        const std::string name = command.args[i].substr(0, command.args[i].find('='));
        if (!depends.contains(name)) continue;
        if (command.args[0] == "policy") {
          out += name + ":\n  Candidate: 1-1\n";
        } else {
          out += "Package: " + name + "\nVersion: 1-1\nDepends: " + depends[name] +
                 "\nFilename: pool/" + name +
                 "_1-1_all.deb\nSize: 10\nSHA256: " + std::string(64, 'a') + "\n\n";
        }
      }
      return out;
    };
  }
};

// Composer's libraries: what the records depend on, directly or not, that the patterns take;
// never the packages left out, nor what no pattern follows.
TEST(ResolveDebPackage, DependenciesComeAlongRoundAfterRound) {
  TableIndex index;
  index.depends = {{"composer", "php-cli, php-common, php-lib-a (>= 1), jsonlint | php-alt"},
                   {"jsonlint", "php-common"},
                   {"php-lib-a", "php-common, php-lib-b:any, ca-certificates"},
                   {"php-lib-b", "php-common, php-lib-a, php-intl"},
                   {"php-intl", "php8.2-intl"}};
  Package composer;
  composer.kind = PackageKind::Composer;
  composer.format = PackageFormat::Deb;
  composer.debs = {"composer", "jsonlint"};
  composer.dependencies = DebDependencies{{"php-*"}, {"php-common", "php-cli", "php-intl"}};
  const Status done = resolve_deb_package(composer, index.run());
  ASSERT_TRUE(done) << done.error().diagnostic();
  EXPECT_EQ(composer.debs,
            (std::vector<std::string>{"composer", "jsonlint", "php-lib-a", "php-lib-b"}));
  EXPECT_EQ(composer.deb_files.size(), 4u);
  EXPECT_EQ(composer.size, 40u);
  EXPECT_EQ(index.runs, 6);  // the listed packages, then one round for each level below

  // A dependency the index does not have: the package cannot be resolved, and says why.
  index.depends.erase("php-lib-b");
  composer.debs = {"composer"};
  const Status lacking = resolve_deb_package(composer, index.run());
  ASSERT_FALSE(lacking);
  EXPECT_NE(lacking.error().message().find("php-lib-b: dağıtımın paket dizininde yok"),
            std::string::npos)
      << lacking.error().message();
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

// An index that offers every package asked for at 1.2.3-1 and counts apt's runs; the run of the
// subcommand in `failing` fails, and `before_answer` runs before each answer.
struct CountingIndex {
  std::atomic<int> runs{0};
  std::string failing;
  std::function<void()> before_answer = [] {};

  CaptureRun run() {
    return [this](const ToolCommand& command, std::chrono::seconds) -> Result<std::string> {
      ++runs;
      before_answer();
      if (command.args.at(0) == failing) {
        return fail(AppError::command_failed("apt-cache", 100, "E: Could not get lock"));
      }
      std::string out;
      for (std::size_t i = 1; i < command.args.size(); ++i) {
        const std::string& arg = command.args[i];
        out += command.args[0] == "policy"
                   ? arg + ":\n  Candidate: 1.2.3-1\n"
                   : record(arg.substr(0, arg.find('=')), arg.substr(arg.find('=') + 1), 7);
      }
      return out;
    };
  }
};

// What a manifest offers, comparable.
std::vector<std::string> offered(const Manifest& manifest) {
  std::vector<std::string> out;
  for (const Package& p : manifest.packages) {
    out.push_back(
        fmt::format("{} {} {} {}", enum_text(p.kind), p.version, p.size, p.deb_files.size()));
  }
  return out;
}

TEST(KeptIndexAnswers, AptIsAskedAgainOnlyWhenWhatItReadsChanged) {
  CountingIndex index;
  Mutex<KeptIndexAnswers> kept;
  std::optional<std::string> stamp = "lists 1";
  const auto load = [&] {
    return offered(load_offered_manifest(kept, index.run(), [&] { return stamp; }));
  };

  const auto first = load();
  EXPECT_EQ(index.runs, 2);  // policy, then show
  const Manifest resolved = load_offered_manifest(kept, index.run(), [&] { return stamp; });
  EXPECT_EQ(index.runs, 2);
  for (const Package& p : resolved.packages) {
    if (p.format == PackageFormat::Deb) {
      EXPECT_EQ(p.version, "1.2.3") << enum_text(p.kind);
    }
  }
  EXPECT_EQ(load(), first);
  EXPECT_EQ(index.runs, 2);

  stamp = "lists 2";  // apt-get update, a new pin, another dpkg status
  EXPECT_EQ(load(), first);
  EXPECT_EQ(index.runs, 4);
  EXPECT_EQ(load(), first);
  EXPECT_EQ(index.runs, 4);
}

TEST(KeptIndexAnswers, NothingIsKeptThatAFreshQueryMightAnswerOtherwise) {
  struct Case {
    std::string what;
    std::string failing;                             // of the first call
    std::vector<std::optional<std::string>> stamps;  // read in turn, the last one repeated
    int runs_of_second_call;
  };
  const std::vector<Case> cases = {
      {"policy failed", "policy", {"s"}, 2},
      {"show failed", "show", {"s"}, 2},
      {"the stamp cannot be read", "", {std::nullopt}, 2},
      {"the index changed during the query", "", {"s", "t"}, 2},
      {"a sound query, for contrast", "", {"s"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingIndex index;
    index.failing = c.failing;
    Mutex<KeptIndexAnswers> kept;
    std::size_t reads = 0;
    const IndexStampRead stamp = [&] { return c.stamps[std::min(reads++, c.stamps.size() - 1)]; };
    const Manifest failed = load_offered_manifest(kept, index.run(), stamp);
    if (!c.failing.empty()) {
      // As without kept answers: the defaults stay unresolved, the other versions are not offered.
      for (const Package& p : failed.packages) {
        EXPECT_TRUE(p.format != PackageFormat::Deb || (p.is_default && p.version.empty()));
      }
    }
    index.failing.clear();
    index.runs = 0;
    (void)load_offered_manifest(kept, index.run(), stamp);
    EXPECT_EQ(index.runs, c.runs_of_second_call);
  }
}

TEST(KeptIndexAnswers, CallersArrivingDuringAQueryWaitForItsAnswers) {
  constexpr int kCallers = 4;
  CountingIndex index;
  std::atomic<int> arrived{0};
  // apt answers once every caller has arrived, and a moment later, so that the others meet the
  // query under way rather than its end.
  index.before_answer = [&] {
    ASSERT_TRUE(test::eventually([&] { return arrived == kCallers; }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  Mutex<KeptIndexAnswers> kept;
  std::vector<std::vector<std::string>> seen(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      ++arrived;
      seen[i] = offered(
          load_offered_manifest(kept, index.run(), [] { return std::optional<std::string>("s"); }));
    });
  }
  for (std::thread& t : callers)
    t.join();
  EXPECT_EQ(index.runs, 2);
  for (const auto& answer : seen)
    EXPECT_EQ(answer, seen[0]);
}

TEST(KeptIndexAnswers, AStartWithTheIndexUnchangedTakesTheAnswersOfTheStartBefore) {
  test::TempDir dir;
  const auto file = dir / "package-index.json";
  CountingIndex index;
  std::optional<std::string> stamp = "lists 1";
  const IndexStampRead read = [&] { return stamp; };
  // One start of the program: the warm-up, then a page's call.
  const auto start = [&] {
    Mutex<KeptIndexAnswers> kept;
    index.runs = 0;
    warm_offered_manifest(kept, index.run(), file, read);
    const int warm_runs = index.runs;
    const auto answer = offered(load_offered_manifest(kept, index.run(), read));
    EXPECT_EQ(index.runs, warm_runs);  // the page's call took the warm-up's answers
    return std::pair(warm_runs, answer);
  };

  const auto [first_runs, first] = start();
  EXPECT_EQ(first_runs, 2);
  EXPECT_EQ(start(), std::pair(0, first));
  stamp = "lists 2";
  EXPECT_EQ(start(), std::pair(2, first));
  EXPECT_EQ(start(), std::pair(0, first));

  // A file that is not one of ours is passed over and replaced, also when it holds those very
  // answers.
  const std::string ours = test::read_file(file);
  ASSERT_TRUE(ours.starts_with(R"({"stamp":"lists 2","outputs":{")")) << ours;
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = ours;
    return text.replace(text.find(from), from.size(), to);
  };
  for (const std::string& text :
       {std::string("{"), std::string("[]"), with("{", R"({"more":1,)"),
        with("{", R"({"stamp":"lists 2",)"), with(R"("outputs":{)", R"("outputs":{"a":1,)")}) {
    test::write_file(file, text);
    EXPECT_EQ(start(), std::pair(2, first)) << text;
    EXPECT_EQ(test::read_file(file), ours);
  }
}

TEST(IndexStamp, ChangesWithEveryChangeOfWhatAptReads) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path lists = dir / "lists";
  const fs::path status = dir / "status";
  test::write_file(lists / "a_Packages", "Package: a\n");
  test::write_file(status, "Package: b\n");
  const IndexSources sources{{status, dir / "preferences"}, {lists}};
  // Waits until a file written now gets a later change time than `file` has: the system's clock
  // for file times moves in ticks of a few milliseconds.
  const auto next_tick = [&](const fs::path& file) {
    const auto changed = [](const fs::path& f) {
      struct stat st {};
      EXPECT_EQ(::stat(f.c_str(), &st), 0);
      return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    ASSERT_TRUE(test::eventually(
        [&] {
          test::write_file(dir / "tick", "");
          return changed(dir / "tick") > changed(file);
        },
        std::chrono::seconds(10)));
  };
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a list replaced by one of the same size and time",
       [&] {
         const auto time = fs::last_write_time(lists / "a_Packages");
         test::write_file(dir / "new", "Package: c\n");
         fs::last_write_time(dir / "new", time);
         fs::rename(dir / "new", lists / "a_Packages");
       }},
      {"the status rewritten in place at its size, its time put back",
       [&] {
         next_tick(status);
         const auto time = fs::last_write_time(status);
         test::write_file(status, "Package: d\n");
         fs::last_write_time(status, time);
       }},
      {"a list added", [&] { test::write_file(lists / "b_Packages", "x"); }},
      {"a list removed", [&] { fs::remove(lists / "b_Packages"); }},
      {"an absent file created", [&] { test::write_file(dir / "preferences", ""); }},
  };
  for (const auto& [what, change] : changes) {
    const auto before = index_stamp(sources);
    ASSERT_TRUE(before) << what;
    EXPECT_EQ(index_stamp(sources), before) << what;
    change();
    EXPECT_NE(index_stamp(sources), before) << what;
  }

  // A path the system cannot tell about (here a link that leads to itself) is no stamp.
  fs::create_symlink(dir / "loop", dir / "loop");
  EXPECT_EQ(index_stamp({{dir / "loop"}, {}}), std::nullopt);
  EXPECT_EQ(index_stamp({{}, {dir / "loop"}}), std::nullopt);
}

}  // namespace
}  // namespace velnar
