// The rules of project creation that need no server: the request's two forms, the .env editor, the
// choice among WordPress offers, the published SHA-1 text, the blank page and the password; and
// the one-click login plug-in run by PHP against a stub of WordPress.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/wp_login.hpp"
#include "platform/bytes.hpp"
#include "projects/creation.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wordpress_fixture.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// JsonArg<CreateRequest>::read takes either a JSON object keyed by field name or a positional
// array. In the object form, unknown keys such as "extra" are ignored, and a null or missing
// optional field reads as empty. The template may be a plain string or an object whose single key
// names it; that key's value must be null, so {"blank":1} is refused.
TEST(CreateRequestReading, ObjectArrayAndTemplateForms) {
  const auto object = JsonArg<CreateRequest>::read(Json::parse(
      R"({"name":"my-site","template":{"laravel":null},"https":true,"parent":"/srv/www",
          "phpVersion":null,"extra":1})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->name, "my-site");
  EXPECT_EQ(object->project_template, ProjectTemplate::Laravel);
  EXPECT_TRUE(object->https);
  EXPECT_EQ(object->parent, fs::path("/srv/www"));
  EXPECT_FALSE(object->php_version);
  EXPECT_FALSE(object->locale);

  // Array positions run name, template, https, parent, PHP version, locale. Here that gives
  // "blog", wordpress, false, no parent, "8.3" and "en_US".
  const auto array =
      JsonArg<CreateRequest>::read(Json::parse(R"(["blog","wordpress",false,null,"8.3","en_US"])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->project_template, ProjectTemplate::Wordpress);
  EXPECT_EQ(array->php_version, "8.3");
  EXPECT_EQ(array->locale, "en_US");

  // Each error text is checked only as a prefix. The {"blank":1} case therefore pins nothing after
  // "field `template`: ", while the unknown-variant case pins the full list of accepted names.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"name":"a","template":"symfony","https":false})",
       "field `template`: unknown variant `symfony`, expected one of `blank`, `wordpress`, "
       "`laravel`"},
      {R"({"name":"a","template":{"blank":1},"https":false})", "field `template`: "},
      {R"({"name":"a","template":"blank"})", "missing field `https`"},
      {R"({"template":"blank","https":false})", "missing field `name`"},
  };
  for (const auto& [text, error] : refused) {
    const auto read = JsonArg<CreateRequest>::read(Json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().starts_with(error)) << read.error();
  }
}

// set_env_value rewrites every line ending as LF and always ends its output with one. The key
// matches only when followed directly by "=", with exact case. A line commented out with any
// number of '#' and surrounding spaces also counts, and it is written back uncommented. Only the
// first match is replaced. With no match, "KEY=value" is appended, so empty text yields just that
// line. In the fourth case, "  ##  DB_PORT=1" becomes "DB_PORT=3307", the blank line stays, and
// the missing final LF is added.
TEST(SetEnvValue, Table) {
  struct Case {
    std::string text, key, value, out;
  };
  const std::vector<Case> cases = {
      // The commented line is the first match and comes alive; the later one stays.
      {"APP_NAME=Laravel\r\n# DB_HOST=10.0.0.5\r\nDB_HOST=localhost\r\n", "DB_HOST", "127.0.0.1",
       "APP_NAME=Laravel\nDB_HOST=127.0.0.1\nDB_HOST=localhost\n"},
      {"", "DB_PASSWORD", "", "DB_PASSWORD=\n"},
      // A key that only begins another key does not match.
      {"DB_HOSTNAME=x", "DB_HOST", "h", "DB_HOSTNAME=x\nDB_HOST=h\n"},
      {"  ##  DB_PORT=1\n\nX=1", "DB_PORT", "3307", "DB_PORT=3307\n\nX=1\n"},
      {"db_port=1\n", "DB_PORT", "2", "db_port=1\nDB_PORT=2\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(set_env_value(c.text, c.key, c.value), c.out) << c.text;
}

// pick_wordpress_offer scans the "offers" array and skips entries that are not objects, such as
// "junk". An offer in the asked locale is taken only if its download ends in ".zip", so the tr_TR
// tar.gz listed first loses to the later tr_TR zip. With no such offer, the en_US entry is
// returned unchanged.
TEST(WordPressOffers, LanguageThenEnglishThenNone) {
  const Json answer = Json::parse(R"({"offers":[
      {"locale":"tr_TR","download":"https://x/release/tr.tar.gz","version":"6.8.1"},
      "junk",
      {"locale":"en_US","download":"https://x/release/wordpress-6.8.1.zip","version":"6.8.1"},
      {"locale":"tr_TR","download":"https://x/release/tr_TR/wordpress-6.8.1-tr_TR.zip","version":"6.8.1"},
      {"locale":"de_DE","download":".zip","version":6}]})");
  const auto turkish = pick_wordpress_offer(answer, "tr_TR");
  ASSERT_TRUE(turkish);
  EXPECT_EQ(turkish->download, "https://x/release/tr_TR/wordpress-6.8.1-tr_TR.zip");
  // No zip in the language: the English offer, with its own language code.
  const auto fallback = pick_wordpress_offer(answer, "fr_FR");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->locale, "en_US");
  EXPECT_EQ(fallback->version, "6.8.1");
  // A download of four characters counts; a version that is no text reads as empty.
  const auto german = pick_wordpress_offer(answer, "de_DE");
  ASSERT_TRUE(german);
  EXPECT_EQ(german->version, "");
  // These inputs have no "offers", an object instead of an array, an empty array, or a top-level
  // array. None of them holds an en_US entry to fall back on, so each yields nothing.
  for (const char* none : {R"({})", R"({"offers":{}})", R"({"offers":[]})", R"([1])"})
    EXPECT_FALSE(pick_wordpress_offer(Json::parse(none), "tr_TR")) << none;
}

// read_sha1_answer accepts exactly 40 hex digits after trimming surrounding white space, and
// returns them lowercased. It refuses a checksum followed by a file name, a 39-digit text, and any
// non-hex character.
TEST(WordPressChecks, Sha1TextAndLocale) {
  const std::string sum = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(read_sha1_answer(sum), sum);
  EXPECT_EQ(read_sha1_answer("  0123456789ABCDEF0123456789ABCDEF01234567\n"), sum);
  EXPECT_FALSE(read_sha1_answer(sum + "  wordpress-6.8.1.zip\n"));
  EXPECT_FALSE(read_sha1_answer(sum.substr(1)));
  EXPECT_FALSE(read_sha1_answer(std::string(39, 'a') + "g"));

  // valid_locale accepts 1 to 16 characters: the 16-character "x1234567890abcde" passes and the
  // 17-character one fails. Hyphens, spaces and non-ASCII characters are refused.
  for (const char* good : {"tr_TR", "en_US", "a", "x1234567890abcde"})
    EXPECT_TRUE(valid_locale(good)) << good;
  for (const char* bad : {"", "pt-BR", "x1234567890abcdef", "tr TR", "çç"})
    EXPECT_FALSE(valid_locale(bad)) << bad;
}

// blank_page_text replaces every __NAME__ placeholder, so none may remain. The fixed byte size of
// 564 for "shop" pins the whole template; non-ASCII characters count by their UTF-8 bytes.
TEST(BlankPage, NameInThreePlaces) {
  const std::string page = blank_page_text("shop");
  EXPECT_EQ(page.size(), 564u);
  EXPECT_NE(page.find("// shop — Velnar ile oluşturuldu."), std::string::npos);
  EXPECT_NE(page.find("<title>shop</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>shop.test hazır</h1>"), std::string::npos);
  EXPECT_EQ(page.find("__NAME__"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
  // Hyphens become underscores, so the result can serve as a database name: "my-site-2" gives
  // "my_site_2".
  EXPECT_EQ(database_name_for_project("my-site-2"), "my_site_2");
}

TEST(GeneratedPassword, AlphabetAndModulo) {
  EXPECT_EQ(kPasswordAlphabet.size(), 57u);
  for (const char misread : {'I', 'O', 'l', '0', '1'})
    EXPECT_EQ(kPasswordAlphabet.find(misread), std::string_view::npos) << misread;
  const std::array<unsigned char, 16> bytes = {0, 1, 23, 24, 48, 49, 56, 57, 58, 113, 114, 255,
                                               255, 0, 0, 0};
  EXPECT_EQ(password_from_bytes(bytes), "ABJdm48VE8YjhREB");
  // random_password can fail, so its result is checked before use. On success it holds 16
  // characters, all drawn from the alphabet.
  const auto password = random_password();
  ASSERT_TRUE(password);
  EXPECT_EQ(password->size(), 16u);
  EXPECT_TRUE(std::ranges::all_of(
      *password, [](char c) { return kPasswordAlphabet.find(c) != std::string_view::npos; }));
}

// Trailing slashes on the site address collapse to one before "wp-login.php" is added, and the
// port is kept.
TEST(WpLoginAddress, OneSlashBeforeTheLoginPage) {
  EXPECT_EQ(wp_login_address("https://blog.test:8443/", "ab"),
            "https://blog.test:8443/wp-login.php?velnar_login=ab");
  EXPECT_EQ(wp_login_address("http://blog.test//", "ab"),
            "http://blog.test/wp-login.php?velnar_login=ab");
}

// The plug-in inside a stub of WordPress, run by PHP's command line with the query as argument.
class LoginPlugin : public ::testing::Test {
 protected:
  // The test skips when PHP is not at its fixed path. The stub site is written first and the
  // plug-in second, into its mu-plugins folder.
  void SetUp() override {
    if (!fs::exists(kPhp)) GTEST_SKIP() << "PHP's command line is not installed";
    test::write_wordpress_site(m_site);
    test::write_file(m_site / "wp-content/mu-plugins/velnar-login.php",
                     std::string(wp_login_plugin()));
  }
  // Only the SHA-256 hex of the token is stored on disk. Presenting that stored text back is one
  // of the refused cases below.
  void put_token(const std::string& token) {
    test::write_file(token_file(), platform::sha256_hex(token));
  }
  // "-n" makes PHP ignore any php.ini, so local settings cannot change the outcome.
  test::RunResult login(const std::string& token) {
    return test::run({kPhp, "-n", (m_site / "wp-login.php").string(), "velnar_login=" + token});
  }
  fs::path token_file() const { return m_site / "wp-content/velnar-login.token"; }
  fs::path auth_log() const { return m_site / "wp-content/stub-auth.log"; }

  static constexpr const char* kPhp = "/usr/bin/php";
  test::TempDir m_dir;
  // m_site is built from m_dir. It relies on m_dir being declared, and therefore constructed,
  // first.
  fs::path m_site = m_dir / "site";
};

// A successful sign-in exits with 0 and prints the stub's redirect to /wp-admin/. The stub's auth
// log then holds exactly one line, and the token file is deleted.
TEST_F(LoginPlugin, ValidTokenLogsTheFirstAdministratorInOnce) {
  const std::string token(48, 'a');
  put_token(token);
  const auto first = login(token);
  EXPECT_EQ(first.code, 0) << first.output;
  EXPECT_EQ(first.output, "redirect: /wp-admin/\n");
  EXPECT_EQ(test::read_file(auth_log()), "[7,true,false,7]\n");
  EXPECT_FALSE(fs::exists(token_file()));
  // Used once: the same address now shows the login page.
  EXPECT_EQ(login(token).output, "stub login page\n");
}

// Each refused case still deletes the token file, so a guess cannot be retried. The auth log must
// never appear.
TEST_F(LoginPlugin, RefusedCasesStillConsumeTheToken) {
  const std::string token(48, 'b');
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string presented;
  };
  const std::vector<Case> cases = {
      {"three minutes old",
       [&] {
         put_token(token);
         // A token file last written 180 seconds ago is already too old.
         fs::last_write_time(token_file(), fs::file_time_type::clock::now() - std::chrono::seconds(180));
       },
       token},
      {"dated a day ahead",
       [&] {
         put_token(token);
         fs::last_write_time(token_file(),
                             fs::file_time_type::clock::now() + std::chrono::hours(24));
       },
       token},
      {"wrong token", [&] { put_token(token); }, std::string(48, 'c')},
      // The file's own text, as a plain GET of the served folder would hand it out.
      {"the stored hash itself", [&] { put_token(token); }, platform::sha256_hex(token)},
      {"no administrator",
       [&] {
         put_token(token);
         test::write_file(m_site / "wp-content/stub-no-admin", "");
       },
       token},
  };
  // Every case writes the token again in prepare, because the previous case consumed it.
  for (const Case& c : cases) {
    c.prepare();
    EXPECT_EQ(login(c.presented).output, "stub login page\n") << c.what;
    EXPECT_FALSE(fs::exists(token_file())) << c.what;
    // After a wrong try the right token no longer works.
    EXPECT_EQ(login(token).output, "stub login page\n") << c.what;
  }
  EXPECT_FALSE(fs::exists(auth_log()));
  // Without the parameter nothing is touched.
  put_token(token);
  EXPECT_EQ(test::run({kPhp, "-n", (m_site / "wp-login.php").string()}).output,
            "stub login page\n");
  EXPECT_TRUE(fs::exists(token_file()));
}

}  // namespace
}  // namespace velnar
