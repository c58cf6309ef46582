/*
 * Tests how project rows are read back and turned into JSON, on a fresh test state in a temporary
 * folder. insert_project writes rows with raw SQL, so it can store kinds and values the
 * application itself would not write. load_projects reads the whole table and load_project reads
 * one row by id. serialize_project gives the camelCase form that is compared as dumped text. The
 * remaining cases check the errors: missing ids, a name that cannot be read as text, a wrong
 * column type and a poisoned lock.
 */
#include "app/projects.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/app_state.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

// Every other column comes from the name. For "blog" the root is "/w/blog", the web root
// "/w/blog/public" and the domain "blog.test". db_name is "wp_blog" only when the kind is exactly
// 'wordpress', and NULL otherwise. An unset php version leaves php_version NULL.
void insert_project(AppState& state, const char* name, const char* kind, int https,
                    std::optional<const char*> php = std::nullopt) {
  // The guard lives until the helper returns. It must be gone before load_projects takes the same
  // lock again on this thread.
  auto db = db_lock(state).value();
  // Kinds outside the table's check only arrive when it is bypassed.
  ASSERT_TRUE(db->exec("PRAGMA ignore_check_constraints = ON"));
  ASSERT_TRUE(db->execute(
      "INSERT INTO projects (name, kind, root_path, web_root, domain, php_version, https_enabled, "
      "db_name) VALUES (?1, ?2, '/w/' || ?1, '/w/' || ?1 || '/public', ?1 || '.test', ?3, ?4, "
      "CASE WHEN ?2 = 'wordpress' THEN 'wp_' || ?1 END)",
      name, kind, php, https));
}

TEST(ProjectRows, LoadsAllOrderedByNameWithTheKindMapping) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  // An empty table gives an empty list, not an error.
  EXPECT_TRUE(load_projects(*state)->empty());

  insert_project(*state, "blog", "wordpress", 1, "8.3");
  insert_project(*state, "api", "laravel", 0);
  // "WordPress" differs from 'wordpress' only in case, yet it is read as Php. Any kind that does
  // not match exactly falls to Php, as "php" also does.
  insert_project(*state, "Zed", "WordPress", 0);
  insert_project(*state, "plain", "php", 0);

  auto projects = load_projects(*state);
  ASSERT_TRUE(projects) << projects.error().diagnostic();
  std::vector<std::pair<std::string, ProjectKind>> seen;
  for (const auto& p : *projects)
    seen.emplace_back(p.name, p.kind);
  // Byte order: upper case before lower case.
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, ProjectKind>>{{"Zed", ProjectKind::Php},
                                                              {"api", ProjectKind::Laravel},
                                                              {"blog", ProjectKind::Wordpress},
                                                              {"plain", ProjectKind::Php}}));

  // After the byte-order sort, index 2 is "blog".
  const Project& blog = (*projects)[2];
  EXPECT_TRUE(blog.https_enabled);
  EXPECT_EQ(blog.root_path, "/w/blog");
  EXPECT_EQ(blog.web_root, "/w/blog/public");
  // The JSON is compared as dumped text, so key order counts. id and created_at are taken from the
  // row because the database assigns them.
  EXPECT_EQ(test::dump_json(serialize_project(blog)),
            test::dump_json(nlohmann::ordered_json({{"id", blog.id},
                                                    {"name", "blog"},
                                                    {"kind", "wordpress"},
                                                    {"rootPath", "/w/blog"},
                                                    {"webRoot", "/w/blog/public"},
                                                    {"domain", "blog.test"},
                                                    {"phpVersion", "8.3"},
                                                    {"https", true},
                                                    {"dbName", "wp_blog"},
                                                    {"nodeVersion", nullptr},
                                                    {"createdAt", blog.created_at}})));
  // "api" has https 0, no PHP version and kind laravel, so the CASE stored no db_name.
  const nlohmann::ordered_json api = serialize_project((*projects)[1]);
  EXPECT_EQ(api["https"], false);
  EXPECT_TRUE(api["phpVersion"].is_null());
  EXPECT_TRUE(api["dbName"].is_null());
}

TEST(ProjectRows, LoadProjectByIdAndItsErrors) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  insert_project(*state, "shop", "php", 0);
  auto db = db_lock(*state).value();
  // The guard hands back the same connection that insert_project used, so this is the id of
  // "shop".
  const std::int64_t id = db->last_insert_rowid();

  EXPECT_EQ(load_project(*db, id)->name, "shop");
  // Neither id matches a row. The message carries the id exactly as it was asked for, including
  // the minus sign.
  for (const std::int64_t missing : {std::int64_t{0}, std::int64_t{-5}}) {
    auto p = load_project(*db, missing);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "bulunamadı: proje #" + std::to_string(missing));
  }

  // A name that does not decode as text makes the read fail with code "db" rather than return a
  // garbled name.
  ASSERT_TRUE(db->execute("UPDATE projects SET name = CAST(x'ff' AS TEXT) WHERE id = ?1", id));
  EXPECT_EQ(load_project(*db, id).error().code(), "db");
}

TEST(ProjectRows, UnreadableRowOrPoisonedLockFailsTheList) {
  test::TempDir tmp;
  auto state = test::open_test_state(tmp.path());
  insert_project(*state, "a", "php", 0);
  insert_project(*state, "b", "php", 0);
  {
    // The braces release the guard before load_projects locks again.
    auto db = db_lock(*state).value();
    // Text in an integer column spoils only row "b", yet the whole list fails.
    ASSERT_TRUE(db->execute("UPDATE projects SET https_enabled = 'yes' WHERE name = 'b'"));
  }
  EXPECT_EQ(load_projects(*state).error().code(), "db");

  // After poisoning, the lock itself is refused and load_projects reports that, not a database
  // error.
  state->db.poison();
  EXPECT_EQ(load_projects(*state).error().message(), "iç hata: veritabanı kilidi kullanılamıyor");
}

}  // namespace
}  // namespace velnar
