/*
 * Checks the Markdown health report built from a header, a doctor report and the installed
 * components. The report has a header list, a table of checks, one section per log finding and a
 * list of components. The report's file name is checked too.
 */
#include "doctor/health_report.hpp"

#include <gtest/gtest.h>

namespace velnar {
namespace {

// Header shared by both tests; its date stamp is also the one the file-name check wraps.
const ReportHeader kHeader{.version = "0.2.0", .date = "20261214-010203", .home = "/home/ada/Velnar"};

InstalledComponent component(RuntimeKind kind, const std::string& version) {
  InstalledComponent out;
  out.kind = kind;
  out.version = version;
  return out;
}

const std::vector<InstalledComponent> kComponents = {component(RuntimeKind::Nginx, "1.22.1"),
                                                     component(RuntimeKind::Php, "8.2.30")};

// In the table a pipe becomes a slash and each run of line breaks becomes one space, so
// "a|b\r\nsecond line\nthird" reads "a/b second line third". The action column is not shown. A
// finding's title is a heading, so its pipe stays. The matched line is fenced longer than any
// backtick run inside it and never shorter than three: five for the line holding four, three for
// the plain one. The DB_PASSWORD value is masked as ****.
TEST(HealthReport, ChecksFindingsAndComponents) {
  DoctorReport report;
  report.checks = {
      {"home_path", Severity::Ok, "/home/ada/Velnar", std::nullopt},
      {"php_cli", Severity::Error, "a|b\r\nsecond line\nthird", std::nullopt},
      {"hosts", Severity::Warn, "x.test", "sync_hosts"},
  };
  report.findings = {
      {.rule = "laravel_db",
       .severity = Severity::Error,
       .title = "Başlık | bar",
       .explanation = "Açıklama.",
       .fix = "Öneri metni.",
       .log = "/srv/shop/storage/logs/laravel.log",
       .line = "DB_PASSWORD=secret in ```sql``` and ````four````",
       .count = 3},
      {.rule = "php_memory",
       .severity = Severity::Info,
       .title = "T",
       .explanation = "E",
       .fix = "F",
       .log = "/l/php-error.log",
       .line = "plain",
       .count = 1},
  };
  EXPECT_EQ(render_health_report(kHeader, report, kComponents),
            "# Velnar sağlık raporu\n"
            "\n"
            "- Sürüm: 0.2.0\n"
            "- Tarih: 20261214-010203\n"
            "- Bileşen dizini: /home/ada/Velnar\n"
            "\n"
            "## Kontroller\n"
            "\n"
            "| Kontrol | Durum | Ayrıntı |\n"
            "|---|---|---|\n"
            "| home_path | Ok | /home/ada/Velnar |\n"
            "| php_cli | Error | a/b second line third |\n"
            "| hosts | Warn | x.test |\n"
            "\n"
            "## Günlük bulguları\n"
            "\n"
            "### Başlık | bar (Error, 3 kez)\n"
            "\n"
            "Açıklama.\n"
            "\n"
            "**Öneri:** Öneri metni.\n"
            "\n"
            "`/srv/shop/storage/logs/laravel.log`\n"
            "\n"
            "`````\n"
            "DB_PASSWORD=**** in ```sql``` and ````four````\n"
            "`````\n"
            "\n"
            "### T (Info, 1 kez)\n"
            "\n"
            "E\n"
            "\n"
            "**Öneri:** F\n"
            "\n"
            "`/l/php-error.log`\n"
            "\n"
            "```\n"
            "plain\n"
            "```\n"
            "\n"
            "\n"
            "## Bileşenler\n"
            "\n"
            "- Nginx 1.22.1\n"
            "- Php 8.2.30\n");
}

// With no findings the section holds one fixed sentence, and the components heading stays with
// nothing under it.
TEST(HealthReport, WithoutFindingsOrComponents) {
  DoctorReport report;
  report.checks = {{"disk", Severity::Info, "3.5 GB", std::nullopt}};
  EXPECT_EQ(render_health_report(kHeader, report, {}),
            "# Velnar sağlık raporu\n\n- Sürüm: 0.2.0\n- Tarih: 20261214-010203\n"
            "- Bileşen dizini: /home/ada/Velnar\n\n## Kontroller\n\n"
            "| Kontrol | Durum | Ayrıntı |\n|---|---|---|\n| disk | Info | 3.5 GB |\n"
            "\n## Günlük bulguları\n\nBilinen bir hata kalıbı bulunmadı.\n\n## Bileşenler\n\n");
  EXPECT_EQ(health_report_name("20261214-010203"), "saglik-raporu-20261214-010203.md");
}

}  // namespace
}  // namespace velnar
