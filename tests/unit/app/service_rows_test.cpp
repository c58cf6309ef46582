/*
 * Tests how project addresses get their port and how the services table stores ports. project_url
 * is pure: it adds the port only when it is not the scheme's default. The other cases work on a
 * fresh database seeded with service rows. They read ports, change them through
 * update_service_port and corrupt them. project_site_url never fails: when ports cannot be read it
 * falls back to the default ones.
 */
#include "app/service_rows.hpp"

#include <gtest/gtest.h>

#include "tests/support/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

// Only name, domain and the https flag are set; the rest of Project keeps its defaults.
Project project(bool https) {
  Project p;
  p.name = "shop";
  p.domain = "shop.test";
  p.https_enabled = https;
  return p;
}

TEST(ProjectUrl, PortIsShownOnlyWhenNotTheSchemesDefault) {
  struct Case {
    bool https;
    std::uint16_t web, ssl;
    const char* url;
  };
  const std::vector<Case> cases = {
      {false, 80, 443, "http://shop.test/"},       {false, 8080, 443, "http://shop.test:8080/"},
      {true, 80, 443, "https://shop.test/"},       {true, 8080, 443, "https://shop.test/"},
      {true, 80, 8443, "https://shop.test:8443/"}, {false, 80, 8443, "http://shop.test/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_url(project(c.https), c.web, c.ssl), c.url);
  }
}

TEST(ServiceRows, SeededPortsAndTheirChanges) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  // These are the seeded values of a fresh database.
  EXPECT_EQ(service_port(*state, ServiceId::Nginx).value(), 80);
  EXPECT_EQ(service_port(*state, ServiceId::Mariadb).value(), 3306);
  EXPECT_EQ(nginx_https_port(*state).value(), 443);

  {
    auto db = db_lock(*state).value();
    // No "apache" row exists, so the update reports not_found rather than a success that changed
    // nothing.
    auto apache = update_service_port(*db, "apache", 8080);
    ASSERT_FALSE(apache);
    EXPECT_EQ(apache.error().message(), "bulunamadı: servis: apache");
    EXPECT_EQ(update_service_port(*db, "nginx", 0).error().code(), "db");

    // The timestamp is moved back so the later comparison proves that updating the port refreshed
    // updated_at.
    ASSERT_TRUE(db->execute("UPDATE services SET updated_at = '2000-01-01 00:00:00'"));
    ASSERT_TRUE(update_service_port(*db, "nginx", 8080));
    EXPECT_EQ(db->query_one<std::int64_t>(
                    "SELECT updated_at > '2000-01-01' FROM services WHERE id = 'nginx'")
                  .value(),
              1);
    // With ssl_port NULL, nginx_https_port still reads 443.
    ASSERT_TRUE(db->execute("UPDATE services SET ssl_port = NULL WHERE id = 'nginx'"));
  }
  EXPECT_EQ(service_port(*state, ServiceId::Nginx).value(), 8080);
  EXPECT_EQ(nginx_https_port(*state).value(), 443);
  // Plain http on web port 8080 shows the port in the address.
  EXPECT_EQ(project_site_url(*state, project(false)), "http://shop.test:8080/");
}

TEST(ServiceRows, UnreadablePortsFailReadsButNotAddresses) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  {
    auto db = db_lock(*state).value();
    // Checks are turned off so an out-of-range port and a text ssl_port can be stored.
    ASSERT_TRUE(
        db->exec("PRAGMA ignore_check_constraints = ON; "
                 "UPDATE services SET port = 70000, ssl_port = 'x' WHERE id = 'nginx'"));
  }
  EXPECT_EQ(service_port(*state, ServiceId::Nginx).error().code(), "db");
  EXPECT_EQ(nginx_https_port(*state).error().code(), "db");
  // The port reads fail, but the address falls back to default ports and shows none.
  EXPECT_EQ(project_site_url(*state, project(false)), "http://shop.test/");

  state->db.poison();
  EXPECT_EQ(service_port(*state, ServiceId::Mariadb).error().message(),
            "iç hata: veritabanı kilidi kullanılamıyor");
  // Even with a poisoned lock, the https address falls back the same way.
  EXPECT_EQ(project_site_url(*state, project(true)), "https://shop.test/");
}

}  // namespace
}  // namespace velnar
