#include "app/error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/json_text.hpp"

namespace velnar {
namespace {

struct Rendering {
  AppError error;
  std::string_view code;
  std::string_view detail;
};

TEST(AppError, EveryVariantRendersItsMessageAndWireObject) {
  const std::vector<Rendering> cases = {
      {AppError::db(1, "no such table: x"), "db", "veritabanı hatası: no such table: x"},
      {AppError::io_text("disk dolu"), "io", "dosya sistemi hatası: disk dolu"},
      {AppError::not_found("proje #7"), "not_found", "bulunamadı: proje #7"},
      {AppError::invalid_input("ad boş olamaz"), "invalid_input", "geçersiz istek: ad boş olamaz"},
      {AppError::busy(), "busy", "başka bir işlem sürüyor"},
      {AppError::not_installed("MariaDB"), "not_installed", "MariaDB kurulu değil"},
      {AppError::port_in_use(3306, "mysqld.exe"), "port_in_use", "port 3306 kullanımda: mysqld.exe"},
      {AppError::download("HTTP 404"), "download", "indirme başarısız: HTTP 404"},
      {AppError::checksum("php.zip", "aa11", "bb22"), "checksum",
       "sağlama toplamı uyuşmuyor: php.zip (beklenen aa11, bulunan bb22)"},
      {AppError::service_failed("Nginx", "hazır olmadı"), "service_failed", "Nginx: hazır olmadı"},
      {AppError::elevation("yönetici izni verilmedi"), "elevation", "yönetici izni verilmedi"},
      {AppError::command_failed("composer install", -1, "a ⏎ b"), "command_failed",
       "composer install (çıkış kodu -1): a ⏎ b"},
      {AppError::not_running("Nginx"), "not_running", "Nginx çalışmıyor"},
      {AppError::internal("x"), "internal", "iç hata: x"},
      {AppError::port_privileged(80), "port_privileged",
       "port 80 için yönetici izni gerekiyor. Ayarlar ekranında 1024 veya üstü bir port seçin, "
       "izin gerekmez"},
  };
  ASSERT_EQ(cases.size(), std::variant_size_v<AppError::Variant>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.error.diagnostic());
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.detail);
    const auto wire = serialize_app_error(c.error);
    EXPECT_EQ(test::dump_json(wire),
              test::dump_json(nlohmann::ordered_json({{"code", c.code}, {"detail", c.detail}})));
  }
}

TEST(AppError, DiagnosticNamesVariantAndFields) {
  EXPECT_EQ(AppError::busy().diagnostic(), "Busy");
  EXPECT_EQ(AppError::not_found("proje #7").diagnostic(), "NotFound(\"proje #7\")");
  EXPECT_EQ(AppError::port_in_use(3306, "mysqld.exe").diagnostic(),
            "PortInUse { port: 3306, owner: \"mysqld.exe\" }");
  EXPECT_EQ(AppError::command_failed("git", -1, "").diagnostic(),
            "CommandFailed { command: \"git\", code: -1, output: \"\" }");
}

// The message says why the right could not be had and what can be done instead: a port the
// settings choose can be one of 1024 or more; the HTTPS port cannot, its projects' HTTPS can go.
TEST(AppError, APrivilegedPortSaysWhyAndWhatToDo) {
  struct Case {
    AppError error;
    std::string_view message;
    std::string_view diagnostic;
  };
  const std::vector<Case> cases = {
      {AppError::port_privileged(80, "yönetici izni verilmedi"),
       "port 80 için yönetici izni gerekiyor: yönetici izni verilmedi. Ayarlar ekranında 1024 "
       "veya üstü bir port seçin, izin gerekmez",
       "PortPrivileged { port: 80, reason: \"yönetici izni verilmedi\", https_projects: [] }"},
      {AppError::https_port_privileged(443, "yönetici izni verilmedi", {"shop"}),
       "port 443 için yönetici izni gerekiyor: yönetici izni verilmedi. HTTPS için bu izin (ya "
       "da root olarak çalışmak) gerekir; shop projesinde HTTPS'i kapatırsanız Nginx izin "
       "olmadan çalışır",
       "PortPrivileged { port: 443, reason: \"yönetici izni verilmedi\", https_projects: "
       "[\"shop\"] }"},
      {AppError::https_port_privileged(443, "", {"blog", "shop"}),
       "port 443 için yönetici izni gerekiyor. HTTPS için bu izin (ya da root olarak çalışmak) "
       "gerekir; blog, shop projelerinde HTTPS'i kapatırsanız Nginx izin olmadan çalışır",
       "PortPrivileged { port: 443, reason: \"\", https_projects: [\"blog\", \"shop\"] }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code(), "port_privileged");
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

TEST(AppError, CausesAreKeptForDbAndIoOnly) {
  const AppError db = AppError::db(5, "database is locked");
  ASSERT_NE(db.db_cause(), nullptr);
  EXPECT_EQ(db.db_cause()->code, 5);
  EXPECT_EQ(db.io_cause(), nullptr);

  const AppError io = AppError::io_errno(ENOENT, "/nowhere/file");
  ASSERT_NE(io.io_cause(), nullptr);
  EXPECT_EQ(io.io_cause()->code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(io.message(), "dosya sistemi hatası: /nowhere/file: No such file or directory");
  EXPECT_EQ(AppError::busy().db_cause(), nullptr);
}

Result<int> half(int x) {
  if (x % 2 != 0) return fail(AppError::invalid_input("tek sayı"));
  return x / 2;
}

Result<int> quarter(int x) { return TRY(half(TRY(half(x)))); }

Status check_even(int x) {
  TRY(half(x));
  return ok();
}

TEST(AppError, TryPropagatesErrorsAndValues) {
  EXPECT_EQ(quarter(8).value(), 2);
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().message(), "geçersiz istek: tek sayı");
  EXPECT_TRUE(check_even(4).has_value());
  EXPECT_FALSE(check_even(3).has_value());
}

}  // namespace
}  // namespace velnar
