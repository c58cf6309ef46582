/*
 * Covers the doctor's log rules from text to findings. parse_rule_set reads the built-in rule
 * text, or a given copy, into rules. Each rule has a source, all- and any-pattern lists, a
 * severity, and texts that can differ per target. match_rule_lines reports the lines a rule hits.
 * log_sources lists which log files belong to which source, and scan_logs matches each source's
 * rules against its files, counting hits per rule and file. sort_findings orders the result by
 * severity.
 */
#include "doctor/log_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

using Patterns = std::vector<std::string>;

// Throws for an unknown id, so a missing rule fails the test by name instead of dereferencing end.
const Rule& rule_named(const RuleSet& rules, std::string_view id) {
  const auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == id; });
  if (it == rules.end()) throw std::runtime_error("no rule " + std::string(id));
  return *it;
}

// Collects, in order, each line the rule reports.
std::vector<std::string> matched(const Rule& rule, std::string_view text) {
  std::vector<std::string> lines;
  match_rule_lines(rule, text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// Rules are compared by position, so adding or reordering one in the built-in text fails here.
// Every rule must also carry a title, an explanation and a fix.
TEST(RuleSet, TheBuiltInTextHoldsTheFifteenRulesInOrder) {
  struct Expected {
    const char* id;
    const char* source;
    Patterns all;
    Patterns any;
    Severity severity;
  };
  const Expected expected[] = {
      {"nginx_bind_failed", "nginx", {"bind() to", "failed"}, {}, Severity::Error},
      {"nginx_emerg", "nginx", {"[emerg]"}, {}, Severity::Error},
      {"nginx_ssl_key", "nginx", {"SSL_CTX_use_PrivateKey"}, {}, Severity::Error},
      {"nginx_upstream_refused", "nginx", {"connect() failed", "while connecting to upstream"}, {},
       Severity::Warn},
      {"php_memory", "php", {"Allowed memory size of"}, {}, Severity::Warn},
      {"php_timeout", "php", {"Maximum execution time of"}, {}, Severity::Warn},
      {"php_ext_load", "php", {"PHP Startup: Unable to load dynamic library"}, {}, Severity::Error},
      {"php_undefined_function", "php", {"Call to undefined function"}, {}, Severity::Warn},
      {"php_class_not_found", "php", {"Class \"", "not found"}, {}, Severity::Warn},
      {"mariadb_bind", "mariadb", {"Can't start server: Bind on TCP/IP port"}, {}, Severity::Error},
      {"mariadb_innodb", "mariadb", {},
       {"InnoDB: Plugin initialization aborted", "InnoDB: Database page corruption",
        "Aria recovery failed"},
       Severity::Error},
      {"mariadb_access_denied", "mariadb", {"Access denied for user"}, {}, Severity::Warn},
      {"laravel_key", "framework", {"No application encryption key has been specified"}, {},
       Severity::Error},
      {"laravel_db", "framework", {}, {"SQLSTATE[HY000] [2002]", "SQLSTATE[HY000] [1049]"},
       Severity::Error},
      {"wp_db", "framework", {},
       {"Error establishing a database connection", "Veritabanı bağlantısı kurulurken hata"},
       Severity::Error},
  };
  const auto rules = parse_rule_set();
  ASSERT_TRUE(rules) << rules.error().message();
  ASSERT_EQ(rules->size(), std::size(expected));
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const Rule& rule = (*rules)[i];
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(rule.id, expected[i].id);
    EXPECT_EQ(rule.source, expected[i].source);
    EXPECT_EQ(rule.all, expected[i].all);
    EXPECT_EQ(rule.any, expected[i].any);
    EXPECT_EQ(rule.severity, expected[i].severity);
    EXPECT_FALSE(rule.title.empty() || rule.explanation.empty() || rule.fix.empty());
  }
  // The Turkish texts are the system's own; two of them, with their non-ASCII letters, in full.
  EXPECT_EQ(rule_named(*rules, "php_undefined_function").explanation,
            "Kod, yüklü olmayan bir eklentinin fonksiyonunu çağırdı (ör. imagecreate → gd, "
            "mb_strlen → mbstring).");
  EXPECT_EQ(rule_named(*rules, "wp_db").fix,
            "MariaDB'yi başlatın; wp-config.php içindeki DB_HOST değerinin 127.0.0.1:<port> "
            "olduğunu kontrol edin.");
}

// Where Linux has other facts than the Windows texts name, its rules say them: shared libraries,
// no DLLs and no Visual C++ runtime (and no check of it); a refused bind is a port below 1024
// without the grant, not a port Windows reserved.
TEST(RuleSet, RulesGiveAdviceForTheTargetsOwnFacts) {
  // The same rules read for each target; the texts below tell the two apart.
  const RuleSet windows_rules = *parse_rule_set(platform::Target::Windows);
  const RuleSet linux_rules = *parse_rule_set(platform::Target::Linux);
  struct Case {
    std::string_view id;
    std::string_view windows_explanation;
    std::string_view windows_fix;
    std::vector<std::string_view> linux_says;  // parts of the Linux explanation and fix
  };
  const Case cases[] = {
      {"php_ext_load",
       "Bir eklentinin DLL dosyası bulunamadı veya bağımlılıkları eksik. Çoğunlukla Visual C++ "
       "çalışma zamanı eksikliğinden kaynaklanır.",
       "Hata teşhisindeki Visual C++ kontrolüne bakın; sorunlu eklentiyi PHP ve Node ekranından "
       "kapatın.",
       {".so"}},
      {"nginx_bind_failed",
       "Web sunucusunun kullanmak istediği port başka bir program tarafından tutuluyor veya "
       "Windows bu portu ayırmış.",
       "Kontrol merkezinde portu kimin kullandığına bakın; programı kapatın veya Ayarlar → "
       "Portlar bölümünden başka bir port seçin.",
       {"Permission denied", "Address already in use",
        "Ayarlar ekranında 1024 veya üstü bir port seçin, izin gerekmez",
        "HTTPS portu için bu izin (ya da root olarak çalışmak) gerekir",
        "HTTPS'i açık projelerde kapatırsanız Nginx izin olmadan çalışır"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Rule& windows = rule_named(windows_rules, c.id);
    EXPECT_EQ(windows.explanation, c.windows_explanation);
    EXPECT_EQ(windows.fix, c.windows_fix);
    const Rule& linux_rule = rule_named(linux_rules, c.id);
    // Titles are shared; only the explanation and fix differ between targets.
    EXPECT_EQ(linux_rule.title, windows.title);
    const std::string linux_text = linux_rule.explanation + " " + linux_rule.fix;
    for (const std::string_view part : c.linux_says)
      EXPECT_NE(linux_text.find(part), std::string::npos) << part << " in " << linux_text;
  }
  // No Linux explanation or fix may mention DLL, Visual C++ or Windows.
  for (const Rule& rule : linux_rules) {
    for (const std::string& text : {rule.explanation, rule.fix}) {
      for (const char* windows_only : {"DLL", "Visual C++", "Windows"})
        EXPECT_EQ(text.find(windows_only), std::string::npos) << rule.id << ": " << text;
    }
  }
}

// The parser refuses all of these: duplicate keys, missing required keys, wrong types, unknown
// severity names (which are case-sensitive), null lists, an incomplete Linux text, a missing rules
// list and cut-off JSON. Each refusal carries kInvalidRuleSet in its message.
TEST(RuleSet, BrokenCopiesFailThroughTheSameParser) {
  const std::string good =
      R"({"schema":1,"rules":[{"id":"a","source":"php","all":["x"],"severity":"warn",)"
      R"("title":"t","explanation":"e","fix":"f"}]})";
  ASSERT_TRUE(parse_rule_set(good));
  // Unknown keys are skipped, in a rule and at the top.
  const auto extra = parse_rule_set(
      R"({"rules":[{"id":"a","note":1,"source":"php","severity":"ok","title":"t",)"
      R"("explanation":"e","fix":"f"}],"comment":"x"})");
  // The top-level schema key may be absent, ok is a valid severity, and a rule with neither all
  // nor any gets two empty lists.
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_TRUE((*extra)[0].all.empty() && (*extra)[0].any.empty());

  // Replaces the first occurrence of from in the good text; each from below occurs there once.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string broken[] = {
      with(R"("fix":"f")", R"("fix":"f","fix":"g")"),  // a key given twice
      with(R"("title":"t",)", ""),                     // a required key missing
      with(R"(["x"])", R"("x")"),                      // a list given as a text
      with(R"("warn")", R"("fatal")"),                 // no such severity
      with(R"("warn")", R"("Warn")"),
      with(R"("all":["x"])", R"("all":null)"),
      with(R"("fix":"f")", R"("fix":"f","linux":{"explanation":"e"})"),  // half a Linux text
      R"({"schema":1})",
      "{\"rules\":[]",
  };
  for (const std::string& text : broken) {
    const auto rules = parse_rule_set(text);
    ASSERT_FALSE(rules) << text;
    EXPECT_TRUE(rules.error().message().find(kInvalidRuleSet) != std::string::npos)
        << rules.error().message();
  }
}

// Letter case is ignored: the upper-cased line still matches and is reported as written, minus its
// CRLF. All patterns must sit on one line, so a bind split over two lines misses, while one
// pattern is enough for an any-rule. The quote in Class \" is literal. The Turkish WordPress line
// matches although its capitals differ, all of them on ASCII letters.
TEST(RuleMatching, AllPatternsAnyPatternAndLetterCase) {
  const RuleSet rules = *parse_rule_set();
  const std::string bind = "2024/05/01 [emerg] bind() to 0.0.0.0:80 failed (98: Address in use)";
  std::string shouting = bind;
  std::transform(shouting.begin(), shouting.end(), shouting.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  struct Case {
    const char* rule;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nginx_bind_failed", bind, {bind}},
      {"nginx_bind_failed", shouting + "\r\n", {shouting}},
      {"nginx_bind_failed", "upstream failed\nbind() to 1.2.3.4:81", {}},  // both on one line
      {"mariadb_innodb", "[ERROR] Aria recovery failed. Please run aria_chk", {"[ERROR] Aria recovery failed. Please run aria_chk"}},
      {"php_class_not_found", "PHP Fatal error:  Class \"App\\Foo\" not found in x.php",
       {"PHP Fatal error:  Class \"App\\Foo\" not found in x.php"}},
      {"php_class_not_found", "Class App\\Foo not found", {}},
      {"wp_db", "Veritabanı Bağlantısı Kurulurken Hata oluştu", {"Veritabanı Bağlantısı Kurulurken Hata oluştu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matched(rule_named(rules, c.rule), c.text), c.lines);
  }
  // With both pattern lists empty, a rule matches nothing rather than every line.
  Rule empty = rules[0];
  empty.all.clear();
  EXPECT_TRUE(matched(empty, "anything").empty());
}

// sort_findings orders Error, Warn, Info and keeps equal severities in scan order, so w1 stays
// before w2.
TEST(FindingOrder, MostSevereFirstEqualOnesInScanOrder) {
  std::vector<Finding> findings;
  for (const auto& [rule, severity] : {std::pair{"w1", Severity::Warn}, {"e", Severity::Error},
                                       {"i", Severity::Info}, {"w2", Severity::Warn}}) {
    findings.emplace_back();
    findings.back().rule = rule;
    findings.back().severity = severity;
  }
  sort_findings(findings);
  std::vector<std::string> order;
  for (const Finding& f : findings)
    order.push_back(f.rule);
  EXPECT_EQ(order, (std::vector<std::string>{"e", "w1", "w2", "i"}));
}

// Each test gets a temporary folder, with logs/ for server logs and sites/<name> as project roots;
// domains are <name>.test.
class LogScan : public ::testing::Test {
 protected:
  fs::path logs() { return m_dir / "logs"; }
  Project project(const std::string& name, ProjectKind kind) {
    Project out;
    out.name = name;
    out.kind = kind;
    out.root_path = m_dir / "sites" / name;
    out.domain = name + ".test";
    return out;
  }
  static const Finding* find(const std::vector<Finding>& findings, std::string_view rule,
                             const fs::path& log) {
    for (const Finding& f : findings) {
      if (f.rule == rule && f.log == log) return &f;
    }
    return nullptr;
  }
  test::TempDir m_dir;
};

// The written files are: three PHP memory hits and an unrelated line in one error log, an
// undefined function in another, a PHP log without -error in its name that must be skipped, an
// empty nginx log, a WordPress debug log, and a site log with a bind failure. The Laravel project
// has no log.
TEST_F(LogScan, ServerAndProjectLogs) {
  const std::string memory = "PHP Fatal error:  Allowed memory size of 134217728 bytes exhausted";
  test::write_file(logs() / "php-8.3-error.log",
                   memory + " #1\nnothing\n" + memory + " #2\n" + memory + " #3\n");
  test::write_file(logs() / "php-error.log", "PHP Fatal error:  Call to undefined function gd()\n");
  test::write_file(logs() / "php-8.3.log", memory + "\n");  // not an error log
  test::write_file(logs() / "nginx-error.log", "");
  const Project wp = project("blog", ProjectKind::Wordpress);
  const fs::path debug = wp.root_path / "wp-content" / "debug.log";
  test::write_file(debug, memory + "\nError establishing a database connection\n");
  const Project laravel = project("shop", ProjectKind::Laravel);  // no log at all
  const Project plain = project("plain", ProjectKind::Php);
  test::write_file(logs() / "sites" / "plain-error.log",
                   "[emerg] bind() to 127.0.0.1:80 failed\n");

  const std::vector<Project> projects = {wp, plain, laravel};
  // nginx-error.log and mariadb-error.log come first, though no MariaDB file exists. The PHP error
  // logs found in the folder follow; their order is not fixed, so they are sorted here. Then each
  // project in the given order lists its site log, even when that is absent. A WordPress or
  // Laravel project also lists its framework file twice, once as framework and once as php.
  const auto sources = log_sources(logs(), projects);
  std::vector<std::string> names;
  for (const LogSource& s : sources)
    names.push_back(s.source + " " + s.path.filename().string());
  const std::vector<std::string> fixed(names.begin(), names.begin() + 2);
  EXPECT_EQ(fixed, (std::vector<std::string>{"nginx nginx-error.log", "mariadb mariadb-error.log"}));
  std::vector<std::string> php(names.begin() + 2, names.begin() + 4);
  std::sort(php.begin(), php.end());
  EXPECT_EQ(php, (std::vector<std::string>{"php php-8.3-error.log", "php php-error.log"}));
  const std::vector<std::string> per_project(names.begin() + 4, names.end());
  EXPECT_EQ(per_project,
            (std::vector<std::string>{"nginx blog-error.log", "framework debug.log", "php debug.log",
                                      "nginx plain-error.log", "nginx shop-error.log",
                                      "framework laravel.log", "php laravel.log"}));

  // Six findings: php_memory in php-8.3-error.log, php_undefined_function in php-error.log,
  // php_memory and wp_db in debug.log, and nginx_bind_failed with nginx_emerg in the site log. The
  // missing Laravel log adds nothing.
  const auto findings = scan_logs(logs(), projects);
  ASSERT_TRUE(findings);
  ASSERT_EQ(findings->size(), 6u);
  const Finding* three = find(*findings, "php_memory", logs() / "php-8.3-error.log");
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->count, 3u);
  // The finding keeps the last matching line, "#3", and counts all three.
  EXPECT_EQ(three->line, memory + " #3");
  EXPECT_EQ(three->title, "PHP bellek sınırı aşıldı");
  EXPECT_NE(find(*findings, "php_undefined_function", logs() / "php-error.log"), nullptr);
  // The WordPress log counts as the framework's and as PHP's.
  EXPECT_NE(find(*findings, "php_memory", debug), nullptr);
  EXPECT_NE(find(*findings, "wp_db", debug), nullptr);
  // Errors first in scan order (the WordPress database; the site log's line matches two nginx
  // rules), then the warnings.
  std::vector<Severity> severities;
  for (const Finding& f : *findings)
    severities.push_back(f.severity);
  EXPECT_TRUE(std::is_sorted(severities.begin(), severities.end(), std::greater<>()));
  EXPECT_EQ((*findings)[0].rule, "wp_db");
  EXPECT_EQ((*findings)[1].rule, "nginx_bind_failed");
  EXPECT_EQ((*findings)[2].rule, "nginx_emerg");
}

// The line is built from the pattern followed by two-byte letters up to about 2000 bytes. The kept
// prefix is 400 characters counted as letters, not bytes, so no letter is split and its size in
// bytes is 777.
TEST_F(LogScan, ALongLineIsCutToFourHundredCharacters) {
  std::string line = "Allowed memory size of ";
  while (line.size() < 2000)
    line += "çğü";  // two bytes each
  test::write_file(logs() / "php-8.2-error.log", line + "\n");
  const auto findings = scan_logs(logs(), {});
  ASSERT_TRUE(findings);
  ASSERT_EQ(findings->size(), 1u);
  const std::string& cut = (*findings)[0].line;
  EXPECT_TRUE(line.starts_with(cut));
  // 23 ASCII letters, then 377 two-byte letters.
  EXPECT_EQ(cut.size(), 23u + 2u * 377u);
}

}  // namespace
}  // namespace velnar
