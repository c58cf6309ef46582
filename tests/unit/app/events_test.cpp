#include "app/events.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

TEST(RedactSecrets, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      // Keyword, separator and value; the value ends at a blank, "&", ",", ";" or a line end.
      {"user PASSWORD  =  hunter2 next", "user PASSWORD  =  **** next"},
      {"password=a&b=1", "password=****&b=1"},
      {"Secret: x,y", "Secret: ****,y"},
      {"token=x;y", "token=****;y"},
      {"pwd=abc\r\nnext", "pwd=****\r\nnext"},
      {"şifre password=ğüş son", "şifre password=**** son"},
      // Quoted values keep their quotes; an unclosed quote masks to the end.
      {"secret: \"a b c\" rest", "secret: \"****\" rest"},
      {"api_key='k 1' x", "api_key='****' x"},
      {"token='abc def", "token='****"},
      // Keywords inside longer words, several pairs in one text.
      {"csrftoken=abc", "csrftoken=****"},
      {"pwd=a&apikey=b", "pwd=****&apikey=****"},
      // Nothing to mask.
      {"password=", "password="},
      {"password = ", "password = "},
      {"wp config create --dbpass= --dbhost=127.0.0.1:3306",
       "wp config create --dbpass= --dbhost=127.0.0.1:3306"},
      {"wp --dbpass=s3cret --dbhost=h", "wp --dbpass=**** --dbhost=h"},
      {"password=\"\" x", "password=\"\" x"},
      {"token expired", "token expired"},
      {"password\t=x", "password\t=x"},
      {"", ""},
      // Forms of this system's own tools.
      {"wp core install --admin_user=a --user_pass=s3cret",
       "wp core install --admin_user=a "
       "--user_pass=****"},
      {"--dbpass=abc --dbuser=root", "--dbpass=**** --dbuser=root"},
      {"mariadb-dump --password s3cret shop", "mariadb-dump --password **** shop"},
      {"--db-password 'a b' x", "--db-password '****' x"},
      {"mariadb -uroot -ps3cret shop", "mariadb -uroot -p**** shop"},
      {"mariadb \"-pa b\" x", "mariadb \"-p****\" x"},
      {"wp \"--dbpass=a b#7\" --dbhost=h", "wp \"--dbpass=****\" --dbhost=h"},
      {"x '--password=a b' y", "x '--password=****' y"},
      {"mysql://root:s3cret@127.0.0.1:3306/shop", "mysql://root:****@127.0.0.1:3306/shop"},
      // ... and what they leave alone.
      {"mariadb -p shop", "mariadb -p shop"},
      {"--password --verbose", "--password --verbose"},
      {"password reset link", "password reset link"},
      {"https://user@host/ and http://host:8080/", "https://user@host/ and http://host:8080/"},
      {"--port 3306 -P3306", "--port 3306 -P3306"},
      // The glued "-p<password>" of the MariaDB and MySQL clients, by any of their names, with a
      // folder or ".exe", on the line that runs them...
      {"mysql -uroot -ps3cret", "mysql -uroot -p****"},
      {"$ /home/u/Velnar/bin/mariadb/11.4.4/bin/mariadb-dump -ps3cret shop",
       "$ /home/u/Velnar/bin/mariadb/11.4.4/bin/mariadb-dump -p**** shop"},
      {"C:\\Velnar\\bin\\mariadb\\bin\\MYSQLDUMP.EXE -ps3cret",
       "C:\\Velnar\\bin\\mariadb\\bin\\MYSQLDUMP.EXE -p****"},
      {"\"C:\\Program Files\\MariaDB 11\\bin\\mysqladmin.exe\" -ps3cret ping",
       "\"C:\\Program Files\\MariaDB 11\\bin\\mysqladmin.exe\" -p**** ping"},
      {"shop · mariadb-admin -uroot -ps3cret status", "shop · mariadb-admin -uroot -p**** status"},
      // ... but nowhere else: other programs' options, another line or command after the client.
      {"npm run dev -port 3000", "npm run dev -port 3000"},
      {"composer install -prefer-dist", "composer install -prefer-dist"},
      {"wp post list -post_type=page", "wp post list -post_type=page"},
      {"ls -pla", "ls -pla"},
      {"mariadb-install -pfoo", "mariadb-install -pfoo"},
      {"$ mariadb -e 'select 1'\n$ ls -pla", "$ mariadb -e 'select 1'\n$ ls -pla"},
      {"mysql -e x; ls -pla && du -ph", "mysql -e x; ls -pla && du -ph"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_secrets(c.in), c.out) << "input: " << c.in;
  }
}

TEST(EventLog, InsertMasksAndReadsBackNewestFirst) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  log_event(*state, EventLevel::Info, event_source::kApp, event_code::kAppStarted, "v0.2.0");
  log_event(*state, EventLevel::Error, event_source::kMariadb, event_code::kServiceFailed,
            "password=hunter2");
  log_event(*state, EventLevel::Warn, event_source::kNginx, event_code::kServiceStopped,
            std::nullopt);

  auto events = load_recent_events(*state, 2);
  ASSERT_TRUE(events) << events.error().diagnostic();
  ASSERT_EQ(events->size(), 2u);
  const nlohmann::ordered_json newest = serialize_event((*events)[0]);
  EXPECT_EQ(test::dump_json(newest),
            test::dump_json(nlohmann::ordered_json({{"id", 3},
                                                    {"createdAt", (*events)[0].created_at},
                                                    {"level", "warn"},
                                                    {"source", "nginx"},
                                                    {"code", "service_stopped"},
                                                    {"detail", nullptr}})));
  EXPECT_EQ((*events)[0].created_at.size(), 19u);
  EXPECT_EQ((*events)[1].level, "error");
  EXPECT_EQ((*events)[1].detail, "password=****");
  EXPECT_TRUE(load_recent_events(*state, 0)->empty());
}

TEST(EventLog, UnreadableRowFailsTheWholeRead) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  log_event(*state, EventLevel::Info, event_source::kApp, event_code::kAppStarted, "v0.2.0");
  {
    auto db = db_lock(*state).value();
    ASSERT_TRUE(
        db->execute("INSERT INTO events (level, source, code, detail) "
                    "VALUES ('info', 'app', 'x', x'2a')"));
  }
  EXPECT_EQ(load_recent_events(*state, 50).error().code(), "db");
}

TEST(EventLog, PoisonedLockDropsTheEvent) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  state->db.poison();
  log_event(*state, EventLevel::Info, event_source::kTray, event_code::kAutostartEnabled,
            std::nullopt);
  EXPECT_EQ(load_recent_events(*state, 50).error().message(),
            "iç hata: veritabanı kilidi kullanılamıyor");
  Db side = test::open_side_connection(state->paths.db_file);
  EXPECT_EQ(side.query_one<std::int64_t>("SELECT count(*) FROM events").value(), 0);
}

TEST(EventLog, PruneKeepsTheNewestFiveThousand) {
  for (const std::int64_t count : {6000, 3000}) {
    SCOPED_TRACE(count);
    test::TempDir tmp;
    auto state = test::open_test_state(tmp.path());
    auto db = db_lock(*state).value();
    ASSERT_TRUE(
        db->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                    "INSERT INTO events (level, source, code, detail) "
                    "SELECT 'info', 'app', 'app_started', 'v' || i FROM n",
                    count));
    ASSERT_TRUE(prune_events(*db));
    const std::int64_t kept = std::min<std::int64_t>(count, 5000);
    EXPECT_EQ(db->query_one<std::int64_t>("SELECT count(*) FROM events").value(), kept);
    EXPECT_EQ(db->query_one<std::int64_t>("SELECT min(id) FROM events").value(), count - kept + 1);
    EXPECT_EQ(db->query_one<std::int64_t>("SELECT max(id) FROM events").value(), count);
  }
}

}  // namespace
}  // namespace velnar
