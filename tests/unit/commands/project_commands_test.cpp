// The project commands through the production table on a real database and a temporary home: the
// views, adding and removing, the settings, the logs and opening. Runtimes are stand-ins that are
// never run; nginx is not running, so a regeneration only writes files.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/db.hpp"
#include "app/events.hpp"
#include "app/service_rows.hpp"
#include "projects/project_registry.hpp"
#include "projects/project_views.hpp"
#include "services/operations.hpp"
#include "services/tls.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/project_processes.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Helpers over the shared command fixture. They call commands through the table, read single
// project columns over a second connection, and search the event log.
class ProjectCommandsTest : public test::CommandTest {
 protected:
  // Parses the reply whether or not it succeeded, so after an unexpected failure the caller gets
  // the error object and the failed expectation names the call.
  Json ok_json(const std::string& command, const std::string& args) {
    const auto reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << " " << args << ": " << reply.json;
    return test::parse_ordered_json(reply.json);
  }
  // The error object of a refused call.
  Json refused(const std::string& command, const std::string& args) {
    const auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << " " << args << ": " << reply.json;
    // An unexpected success yields an empty Json, so the field comparisons that follow fail
    // instead of reading a success value.
    return reply.ok ? Json() : test::parse_ordered_json(reply.json);
  }
  fs::path folder(const std::string& name) {
    const fs::path path = m_tmp / "sites" / name;
    fs::create_directories(path);
    return path;
  }
  // Omitted fields are sent as JSON null, which AddRequest reads as not given. https is always
  // sent because the reader requires it (see AddRequestForms).
  std::string add_args(const fs::path& root, const Json& name = nullptr, const Json& php = nullptr,
                       bool https = false) {
    return Json{{"request",
                 {{"root", root.string()}, {"name", name}, {"phpVersion", php}, {"https", https}}}}
        .dump();
  }
  std::int64_t project_count() {
    auto db = test::open_side_connection(paths().db_file);
    return db.query_one<std::int64_t>("SELECT count(*) FROM projects").value();
  }
  std::optional<std::string> column(std::int64_t id, const std::string& name) {
    auto db = test::open_side_connection(paths().db_file);
    // The CAST lets every column be compared as text: https_enabled reads "1" or "0", and a NULL
    // stays nullopt.
    return db
        .query_one<std::optional<std::string>>(
            "SELECT CAST(" + name + " AS TEXT) FROM projects WHERE id = ?1", id)
        .value();
  }
  // Whether the newest events hold this one.
  bool logged(const std::string& code, const std::string& detail,
              const std::string& source = "projects") {
    // Only the 20 newest events are searched, so an event followed by 20 newer ones is not found.
    const auto events = load_recent_events(state(), 20).value();
    for (const Event& event : events) {
      if (event.code == code && event.source == source && event.detail == detail) return true;
    }
    return false;
  }
  std::string id_args(std::int64_t id, const std::string& key, const Json& value) {
    return Json{{"id", id}, {key, value}}.dump();
  }
};

TEST_F(ProjectCommandsTest, ViewsOfProjectsAndTheirAddresses) {
  EXPECT_EQ(call("list_projects", "{}").json, "[]");
  // PHP 8.3.14 is the only installed runtime; the shop project pins 7.4.
  test::add_stand_in_runtime(paths(), RuntimeKind::Php, "8.3.14");
  const fs::path gone = folder("gone");
  const fs::path file = m_tmp / "sites" / "a-file";
  test::write_file(file, "x");
  const auto shop = test::add_project(
      state(),
      {.name = "shop", .web_root = folder("shop") / "public", .https = true, .php_version = "7.4"});
  const auto blog = test::add_project(
      state(), {.name = "blog", .web_root = gone / "public", .kind = "wordpress"});
  // Added with a web root under the file, then its root_path is pointed at the file itself so that
  // rootExists has a file to reject.
  test::add_project(state(), {.name = "afile", .web_root = file / "public"});
  fs::remove_all(gone);
  {
    auto db = db_lock(state());
    ASSERT_TRUE(
        (*db)->execute("UPDATE projects SET root_path = ?1 WHERE name = 'afile'", file.string()));
  }
  // Processes of two projects: each view lists only its own, by kind.
  for (const auto& [id, kind] : std::vector<std::pair<std::int64_t, std::string>>{
           {blog, "vite"}, {shop, "schedule"}, {shop, "queue"}}) {
    ASSERT_TRUE(start_managed_process(state().project_processes, id, kind,
                                      {"/bin/sleep", {"30"}, m_tmp.path(), {}},
                                      m_tmp / "logs" / (kind + std::to_string(id))));
  }

  const Json list = ok_json("list_projects", "{}");
  kill_started_processes(state().project_processes);
  ASSERT_EQ(list.size(), 3u);
  // Views are sorted by name.
  EXPECT_EQ(list[0]["name"], "afile");
  EXPECT_EQ(list[1]["name"], "blog");
  EXPECT_EQ(list[2]["name"], "shop");
  std::vector<std::string> keys;
  for (const auto& [key, value] : list[2].items())
    keys.push_back(key);
  // The list view has 15 fields. The add reply's project object has 11, lacking url, phpEffective,
  // rootExists and processes.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "kind", "rootPath", "webRoot", "domain",
                                      "phpVersion", "https", "dbName", "nodeVersion", "createdAt",
                                      "url", "phpEffective", "rootExists", "processes"}));
  EXPECT_FALSE(list[0]["rootExists"].get<bool>());  // names a file
  EXPECT_FALSE(list[1]["rootExists"].get<bool>());  // deleted
  EXPECT_TRUE(list[2]["rootExists"].get<bool>());
  // Pinned to a PHP that is not installed: the active one serves it.
  EXPECT_EQ(list[2]["phpVersion"], "7.4");
  EXPECT_EQ(list[2]["phpEffective"], "8.3.14");
  EXPECT_TRUE(list[1]["dbName"].is_null());
  ASSERT_EQ(list[2]["processes"].size(), 2u);
  // A project's processes are sorted by kind, so queue comes before schedule.
  EXPECT_EQ(list[2]["processes"][0]["kind"], "queue");
  EXPECT_EQ(list[2]["processes"][1]["kind"], "schedule");
  EXPECT_EQ(list[2]["processes"][0]["projectId"], shop);
  ASSERT_EQ(list[1]["processes"].size(), 1u);
  EXPECT_EQ(list[0]["processes"], Json::array());

  // The addresses follow the stored ports; the HTTPS port decides for an HTTPS project.
  struct Ports {
    std::uint16_t http, https;
    const char* shop_url;
    const char* blog_url;
    const char* new_url;  // of a new HTTPS project
  };
  // A default port (80 for HTTP, 443 for HTTPS) is left out of an address. View addresses end with
  // a slash; new_project_url's do not.
  for (const Ports& p :
       {Ports{80, 443, "https://shop.test/", "http://blog.test/", "https://n.test"},
        Ports{8080, 443, "https://shop.test/", "http://blog.test:8080/", "https://n.test"},
        Ports{80, 8443, "https://shop.test:8443/", "http://blog.test/", "https://n.test:8443"}}) {
    test::set_service_ports(state(), p.http, p.https, 3306);
    const Json views = ok_json("list_projects", "{}");
    EXPECT_EQ(views[2]["url"], p.shop_url);
    EXPECT_EQ(views[1]["url"], p.blog_url);
    EXPECT_EQ(new_project_url(state(), "n", true).value(), p.new_url);
  }
  // The last loop left 80/8443 stored, so a new HTTP project's address carries no port.
  EXPECT_EQ(new_project_url(state(), "n", false).value(), "http://n.test");

  // One view; an unknown id.
  const Json one = test::parse_ordered_json(call_inline("get_project", id_args(shop, "x", 0)).json);
  EXPECT_EQ(test::dump_json(one), test::dump_json(ok_json("list_projects", "{}")[2]));
  const Json missing = test::parse_ordered_json(call_inline("get_project", R"({"id":999})").json);
  EXPECT_EQ(missing, (Json{{"code", "not_found"}, {"detail", "bulunamadı: proje #999"}}));

  // Without PHP no runtime serves it; with the nginx row unreadable the default ports stand in,
  // while the address of a new project fails with the read's error.
  fs::remove_all(paths().bin / "php");
  {
    auto db = db_lock(state());
    ASSERT_TRUE((*db)->execute("DELETE FROM services WHERE id = 'nginx'"));
  }
  // With the nginx row gone, the views fall back to 80 and 443, while new_project_url passes on
  // the database read's error.
  const Json bare = ok_json("list_projects", "{}");
  EXPECT_TRUE(bare[2]["phpEffective"].is_null());
  EXPECT_EQ(bare[2]["url"], "https://shop.test/");
  EXPECT_EQ(bare[1]["url"], "http://blog.test/");
  EXPECT_EQ(new_project_url(state(), "n", false).error().code(), "db");
}

TEST_F(ProjectCommandsTest, AddRequestForms) {
  const fs::path root = folder("Shop Site");
  struct Case {
    std::string request;
    std::string error;  // empty: read
  };
  const std::string r = Json(root.string()).dump();
  // Extra fields are ignored. The array form is positional and needs exactly four elements. name
  // and phpVersion may be missing, but root and https may not. A wrong type is reported by naming
  // the field.
  const std::vector<Case> cases = {
      {R"({"root":)" + r + R"(,"https":false,"extra":1})", ""},
      {"[" + r + R"(,null,null,false])", ""},
      {R"("x")", "invalid type: string \"x\", expected struct AddRequest"},
      {R"({"root":)" + r + "}", "missing field `https`"},
      {R"({"https":true})", "missing field `root`"},
      {R"({"root":)" + r + R"(,"https":"yes"})", "https"},
      {R"({"root":)" + r + R"(,"name":5,"https":true})", "name"},
      {"[" + r + "]", "invalid length 1, expected struct AddRequest with 4 elements"},
  };
  for (const Case& c : cases) {
    const auto read = JsonArg<AddRequest>::read(test::parse_json(c.request));
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.request << ": " << read.error();
      EXPECT_EQ(read->root, root);
      // The accepted forms carry https false and neither optional value.
      EXPECT_FALSE(read->name || read->php_version || read->https);
    } else {
      ASSERT_FALSE(read) << c.request;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
  // Through the table: the body does not run and nothing is stored.
  const auto reply = call("add_project", R"({"request":"x"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("struct AddRequest"), std::string::npos) << reply.json;
  EXPECT_EQ(project_count(), 0);
}

TEST_F(ProjectCommandsTest, AddRegistersTheFolderAndRefusesWhatCannotBeServed) {
  test::add_stand_in_web_stack(paths(), "8.4.27");
  const fs::path root = folder("Shop Site");
  test::write_file(root / "public" / "index.php", "<?php echo 1;");

  // With no name given, the folder name "Shop Site" yields the project name and domain
  // "shop-site".
  const Json created = ok_json("add_project", add_args(root));
  EXPECT_EQ(created["project"]["name"], "shop-site");
  EXPECT_EQ(created["project"]["domain"], "shop-site.test");
  EXPECT_EQ(created["project"]["webRoot"], (root / "public").string());
  EXPECT_TRUE(created["project"]["phpVersion"].is_null());
  EXPECT_EQ(created["url"], "http://shop-site.test/");
  EXPECT_TRUE(created["adminUser"].is_null());
  EXPECT_TRUE(created["adminPassword"].is_null());
  EXPECT_TRUE(created["hostsError"].is_null()) << created["hostsError"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : created.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "url", "adminUser", "adminPassword",
                                            "hostsError"}));
  EXPECT_EQ(created["project"].size(), 11u);
  // The hosts block and the site file follow.
  EXPECT_NE(test::read_file(std::getenv("VELNAR_HOSTS_FILE")).find("shop-site.test"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(paths().etc / "nginx" / "conf" / "sites" / "shop-site.conf"));
  EXPECT_TRUE(logged("project_added", "shop-site"));

  // A relative folder is stored absolute.
  folder("rel");
  const fs::path cwd = fs::current_path();
  // The relative path is resolved against the working directory at call time. The directory is
  // restored straight after the call, before any assertion can return early.
  fs::current_path(m_tmp / "sites");
  const Json relative = ok_json("add_project", add_args("rel", "rel", nullptr, true));
  fs::current_path(cwd);
  EXPECT_EQ(relative["project"]["rootPath"], (m_tmp / "sites" / "rel").string());
  EXPECT_EQ(relative["url"], "https://rel.test/");
  // Because https was requested, a certificate for rel.test is issued at once.
  EXPECT_TRUE(fs::exists(site_certificate_paths(paths().etc, "rel.test").certificate));

  const fs::path dollar = folder("price$5");
  // Drops the 9 characters of "Shop Site" and appends "SHOP SITE": a separate folder whose path
  // differs only in case. It is still refused as already registered.
  const fs::path upper = fs::path(root.string().substr(0, root.string().size() - 9) + "SHOP SITE");
  fs::create_directories(upper);
  struct Case {
    std::string args;
    std::string code;
    std::string detail;
  };
  const std::string rule =
      "geçersiz istek: proje adı küçük harf, rakam ve tire içerebilir (1–63 karakter, tireyle "
      "başlayıp bitemez)";
  // The refusals in order: a name must use lowercase letters, digits and hyphens, 1 to 63
  // characters, with no leading hyphen; "localhost" is reserved; a registered folder or name is
  // refused; PHP must match an installed version exactly, so "8.4" fails although 8.4.27 is
  // installed; a missing folder is not_found; a "$" in the path is invalid without its detail
  // being checked.
  const std::vector<Case> cases = {
      {add_args(folder("a"), "Shop"), "invalid_input", rule},
      {add_args(folder("a"), "my_site"), "invalid_input", rule},
      {add_args(folder("a"), "-a"), "invalid_input", rule},
      {add_args(folder("a"), std::string(64, 'a')), "invalid_input", rule},
      {add_args(folder("a"), "localhost"), "invalid_input",
       "geçersiz istek: 'localhost' adı Velnar tarafından kullanılıyor"},
      {add_args(root, "other"), "invalid_input",
       "geçersiz istek: bu ad veya klasör zaten kayıtlı: shop-site"},
      {add_args(upper, "other"), "invalid_input",
       "geçersiz istek: bu ad veya klasör zaten kayıtlı: shop-site"},
      {add_args(folder("b"), "shop-site"), "invalid_input",
       "geçersiz istek: bu ad veya klasör zaten kayıtlı: shop-site"},
      {add_args(folder("a"), nullptr, "8.4"), "not_installed", "PHP 8.4 kurulu değil"},
      {add_args(m_tmp / "missing"), "not_found", "bulunamadı: " + (m_tmp / "missing").string()},
      {add_args(dollar), "invalid_input", ""},
  };
  for (const Case& c : cases) {
    const Json error = refused("add_project", c.args);
    EXPECT_EQ(error["code"], c.code) << c.args;
    if (!c.detail.empty()) {
      EXPECT_EQ(error["detail"], c.detail) << c.args;
    }
  }
  // Only shop-site and rel were stored; every refused case left the table alone.
  EXPECT_EQ(project_count(), 2);
  // A name that is allowed with the PHP pinned exactly.
  const Json pinned = ok_json("add_project", add_args(folder("a"), "a--b", "8.4.27"));
  EXPECT_EQ(pinned["project"]["phpVersion"], "8.4.27");
}

TEST_F(ProjectCommandsTest, TwoAddsOfOneFolderAtOnceRegisterItOnce) {
  const fs::path root = folder("twin");
  // Five rounds, each racing two threads that add the same folder under different names.
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> succeeded = 0;
    std::vector<std::jthread> threads;
    for (const char* name : {"one", "two"}) {
      threads.emplace_back([&, name] {
        AddRequest request{root, std::string(name) + std::to_string(round), std::nullopt, false};
        // Each thread calls the blocking add body directly, without the dispatcher.
        if (add_project_blocking(state(), request)) ++succeeded;
      });
    }
    for (auto& t : threads)
      t.join();
    // Exactly one of the two adds succeeds, and exactly one row exists.
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(project_count(), 1);
    auto db = db_lock(state());
    // The table is emptied so the next round starts with the folder unregistered.
    ASSERT_TRUE((*db)->execute("DELETE FROM projects"));
  }
}

TEST_F(ProjectCommandsTest, RemoveUnregistersOnly) {
  test::add_stand_in_web_stack(paths());
  const fs::path root = folder("shop");
  const Json created = ok_json("add_project", add_args(root, "shop", nullptr, true));
  const std::int64_t id = created["project"]["id"];
  ok_json("add_project", add_args(folder("blog"), "blog"));
  const auto cert = site_certificate_paths(paths().etc, "shop.test");
  // An HTTPS project has a certificate, a key and an .expires file next to the certificate.
  ASSERT_TRUE(fs::exists(fs::path(cert.certificate).replace_extension("expires")));
  const auto ca_files = std::vector<fs::path>{paths().etc / "ssl" / "ca" / "velnar-ca.crt"};
  ASSERT_TRUE(fs::exists(ca_files[0]));

  // An unknown id is refused and removes nothing.
  const Json unknown = refused("remove_project", R"({"id":999})");
  EXPECT_EQ(unknown["detail"], "bulunamadı: proje #999");
  EXPECT_EQ(project_count(), 2);

  EXPECT_EQ(call("remove_project", Json{{"id", id}}.dump()).json, "null");
  EXPECT_EQ(project_count(), 1);
  // The project folder itself is kept; only the certificate files, the site file and the hosts
  // entry go.
  EXPECT_TRUE(fs::exists(root));
  for (const fs::path& gone :
       {cert.certificate, cert.key, fs::path(cert.certificate).replace_extension("expires")})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  // The shared CA certificate stays after a project is removed.
  EXPECT_TRUE(fs::exists(ca_files[0]));
  EXPECT_FALSE(fs::exists(paths().etc / "nginx" / "conf" / "sites" / "shop.conf"));
  EXPECT_EQ(test::read_file(std::getenv("VELNAR_HOSTS_FILE")).find("shop.test"), std::string::npos);
  EXPECT_TRUE(logged("project_removed", "shop"));

  // A failed hosts step is the reply's warning; the removal stands.
  fs::create_directories(m_tmp / "hosts-folder");
  // Pointing the hosts file at a folder makes the hosts step of the next removal fail.
  test::ScopedEnv hosts("VELNAR_HOSTS_FILE", (m_tmp / "hosts-folder").string());
  // Only blog is left, so it is the first view.
  const std::int64_t blog = ok_json("list_projects", "{}")[0]["id"];
  const auto warned = call("remove_project", Json{{"id", blog}}.dump());
  ASSERT_TRUE(warned.ok) << warned.json;
  // The reply still succeeds, but its value is a string warning instead of null.
  EXPECT_TRUE(
      test::parse_json(warned.json).get<std::string>().starts_with("dosya sistemi hatası: "))
      << warned.json;
  EXPECT_EQ(project_count(), 0);
}

TEST_F(ProjectCommandsTest, SettingsAreStoredAsSent) {
  test::add_stand_in_web_stack(paths(), "8.4.27");
  const fs::path root = folder("shop");
  const std::int64_t id = test::add_project(state(), {.name = "shop", .web_root = root});
  test::write_file(m_tmp / "sites" / "file", "x");
  fs::create_directories(m_tmp / "sites" / "other");

  struct Case {
    const char* command;
    std::string args;
    const char* column;
    std::optional<std::string> stored;  // after the call
    std::string error;                  // empty: null reply
  };
  const std::string other = (m_tmp / "sites" / "other").string();
  // The cases run in order on one project, and a refused case expects the column as the case
  // before left it. The node version is stored exactly as sent, spaces included. A web root that
  // resolves to a file is not_found, with the path as sent. A null webRoot fails to read. Database
  // names keep their case, while "" and "MySQL" are refused. A null or omitted value clears the
  // column.
  const std::vector<Case> cases = {
      {"set_project_php", id_args(id, "version", "8.4.27"), "php_version", "8.4.27", ""},
      {"set_project_php", id_args(id, "version", "8.4"), "php_version", "8.4.27",
       R"({"code":"not_installed","detail":"PHP 8.4 kurulu değil"})"},
      {"set_project_php", Json{{"id", id}}.dump(), "php_version", std::nullopt, ""},
      {"set_project_node", id_args(id, "version", " 99.x "), "node_version", " 99.x ", ""},
      {"set_project_node", id_args(id, "version", nullptr), "node_version", std::nullopt, ""},
      {"set_project_web_root", id_args(id, "webRoot", other), "web_root", other, ""},
      {"set_project_web_root", id_args(id, "webRoot", other + "/../file"), "web_root", other,
       R"({"code":"not_found","detail":"bulunamadı: )" + other + R"(/../file"})"},
      {"set_project_web_root", id_args(id, "webRoot", nullptr), "web_root", other, "webRoot"},
      {"set_project_db", id_args(id, "dbName", "shop_DB"), "db_name", "shop_DB", ""},
      {"set_project_db", id_args(id, "dbName", ""), "db_name", "shop_DB",
       R"({"code":"invalid_input")"},
      {"set_project_db", id_args(id, "dbName", "MySQL"), "db_name", "shop_DB",
       R"({"code":"invalid_input")"},
      {"set_project_db", id_args(id, "dbName", nullptr), "db_name", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto reply = call(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_EQ(reply.json, "null") << c.command << " " << c.args;
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_NE(reply.json.find(c.error), std::string::npos) << reply.json;
    }
    // The stored column is checked after every case, refused or not.
    EXPECT_EQ(column(id, c.column), c.stored) << c.command << " " << c.args;
  }
  // The site file follows the web root.
  EXPECT_NE(test::read_file(paths().etc / "nginx" / "conf" / "sites" / "shop.conf").find(other),
            std::string::npos);

  // Relative: made absolute; a folder the configuration writer refuses: nothing stored.
  fs::create_directories(m_tmp / "sites" / "a$b");
  const fs::path cwd = fs::current_path();
  fs::current_path(m_tmp / "sites");
  // "other", taken relative to sites, is the same folder, so the stored string does not change.
  EXPECT_EQ(call("set_project_web_root", id_args(id, "webRoot", "other")).json, "null");
  // The "$" in this folder is refused and nothing is stored, as the check on web_root below shows.
  const Json dollar = refused("set_project_web_root", id_args(id, "webRoot", "a$b"));
  fs::current_path(cwd);
  EXPECT_EQ(column(id, "web_root"), other);
  EXPECT_EQ(dollar["code"], "invalid_input");

  // An unknown id changes nothing and is no error.
  EXPECT_EQ(call("set_project_node", id_args(999, "version", "20")).json, "null");
  EXPECT_EQ(column(id, "node_version"), std::nullopt);

  // With the operation lock held elsewhere, the value is stored and the reply is busy.
  std::atomic<bool> held = false, release = false;
  // Holds the operation lock until released. The stop token lets the jthread's destructor end the
  // loop if the test leaves early.
  std::jthread holder([&](std::stop_token stop) {
    auto guard = acquire_operation_lock(state());
    held = true;
    while (!release && !stop.stop_requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  // Waits until the lock is really held before calling, so the command meets it.
  while (!held)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Json busy = refused("set_project_php", id_args(id, "version", "8.4.27"));
  release = true;
  holder.join();
  EXPECT_EQ(busy, (Json{{"code", "busy"}, {"detail", "başka bir işlem sürüyor"}}));
  // php_version had been cleared earlier, so finding 8.4.27 here shows the value was stored
  // despite the busy reply.
  EXPECT_EQ(column(id, "php_version"), "8.4.27");
}

TEST_F(ProjectCommandsTest, HttpsSwitch) {
  test::add_stand_in_web_stack(paths());
  const std::int64_t id = test::add_project(state(), {.name = "shop", .web_root = folder("shop")});
  const auto cert = site_certificate_paths(paths().etc, "shop.test");

  // The unknown id is refused before any certificate work, so no ssl folder is created.
  EXPECT_EQ(refused("set_project_https", R"({"id":999,"enabled":true})")["detail"],
            "bulunamadı: proje #999");
  EXPECT_FALSE(fs::exists(paths().etc / "ssl"));

  EXPECT_EQ(call("set_project_https", id_args(id, "enabled", true)).json, "null");
  EXPECT_EQ(column(id, "https_enabled"), "1");
  EXPECT_TRUE(fs::exists(cert.certificate));
  EXPECT_NE(test::read_file(paths().etc / "nginx" / "conf" / "sites" / "shop.conf").find("ssl"),
            std::string::npos);
  EXPECT_TRUE(logged("https_enabled", "shop"));

  EXPECT_EQ(call("set_project_https", id_args(id, "enabled", false)).json, "null");
  EXPECT_EQ(column(id, "https_enabled"), "0");
  // Switching off deletes the certificate, its key and the .expires file.
  for (const fs::path& gone :
       {cert.certificate, cert.key, fs::path(cert.certificate).replace_extension("expires")})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(logged("https_disabled", "shop"));

  // Another project's stored root that the writer refuses keeps nothing from this one: that site
  // alone is left out, and the log says so.
  test::add_project(state(), {.name = "bad", .web_root = m_tmp / "elsewhere" / "a$b"});
  // The switch still succeeds for shop; only bad's site file is skipped, and nginx logs a
  // site_left_out event.
  EXPECT_EQ(call("set_project_https", id_args(id, "enabled", true)).json, "null");
  EXPECT_NE(test::read_file(paths().etc / "nginx" / "conf" / "sites" / "shop.conf").find("ssl"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(paths().etc / "nginx" / "conf" / "sites" / "bad.conf"));
  EXPECT_TRUE(logged("site_left_out",
                     "'bad' projesinin site dosyası yazılamadı: geçersiz istek: web kökü nginx "
                     "yapılandırmasına yazılamaz, izin verilmeyen karakter içeriyor: " +
                         (m_tmp / "elsewhere" / "a$b").string(),
                     "nginx"));

  // When the regeneration fails (here nginx.conf's place is taken by a folder) the flag is stored
  // and the event written; the reply is the regeneration's error.
  EXPECT_EQ(call("set_project_https", id_args(id, "enabled", false)).json, "null");
  const fs::path main_conf = paths().etc / "nginx" / "conf" / "nginx.conf";
  fs::remove(main_conf);
  // A folder in nginx.conf's place makes the regeneration fail with an io error.
  fs::create_directories(main_conf);
  EXPECT_EQ(refused("set_project_https", id_args(id, "enabled", true))["code"], "io");
  // The flag was stored before the regeneration failed.
  EXPECT_EQ(column(id, "https_enabled"), "1");
  // The newest switch event is this one's (the one before switched off).
  const auto events = load_recent_events(state(), 10).value();
  // Events come newest first, so the first https_ event found is the latest switch.
  const auto newest = std::find_if(events.begin(), events.end(),
                                   [](const Event& e) { return e.code.starts_with("https_"); });
  ASSERT_NE(newest, events.end());
  EXPECT_EQ(newest->code, "https_enabled");
  EXPECT_EQ(newest->detail, "shop");
}

// A command for a project that meets the project's removal either ends before the removal or
// answers that the project is gone, and no file made for the project is left behind: neither the
// certificate the switch issues nor what a regeneration that read the row before the removal
// writes. (The setting commands answer null for an id no row has.)
TEST_F(ProjectCommandsTest, ACommandThatMeetsItsProjectsRemovalLeavesNothingBehind) {
  test::add_stand_in_web_stack(paths());
  const fs::path root = folder("shop");
  const auto cert = site_certificate_paths(paths().etc, "shop.test");
  const std::vector<fs::path> project_files = {
      cert.certificate, cert.key, fs::path(cert.certificate).replace_extension("expires"),
      paths().etc / "nginx" / "conf" / "sites" / "shop.conf"};
  struct Command {
    std::string name;
    std::string key;
    Json value;
  };
  // Each command is raced against remove_project. The web root command sends the root the project
  // already has.
  const std::vector<Command> commands = {{"set_project_https", "enabled", true},
                                         {"set_project_https", "enabled", false},
                                         {"set_project_php", "version", "8.3.14"},
                                         {"set_project_web_root", "webRoot", root.string()}};
  int https_before = 0, https_after = 0;
  for (const Command& command : commands) {
    // 16 rounds per command, alternating whether the project starts with HTTPS and a certificate.
    for (int round = 0; round < 16; ++round) {
      SCOPED_TRACE(command.name + " " + command.value.dump() + " round " + std::to_string(round));
      // Every other round the project has HTTPS and its certificate already.
      const bool https = round % 2 == 0;
      const std::int64_t id =
          test::add_project(state(), {.name = "shop", .web_root = root, .https = https});
      if (https) {
        ASSERT_TRUE(ensure_site_certificate(paths().etc, "shop.test"));
      }
      // Both invokes are sent before either reply is awaited, so the change and the removal can
      // run in either order.
      const auto changed = m_shell->invoke(command.name, id_args(id, command.key, command.value));
      const auto removed = m_shell->invoke("remove_project", Json{{"id", id}}.dump());
      const auto change = test::reply_of(*changed);
      EXPECT_EQ(test::reply_of(*removed).json, "null");
      // A success is null. Only the HTTPS switch reports a vanished project; the other setters
      // answer null when no row matches.
      if (change.ok) {
        EXPECT_EQ(change.json, "null");
      } else {
        EXPECT_EQ(command.name, "set_project_https");
        EXPECT_EQ(
            test::parse_ordered_json(change.json),
            (Json{{"code", "not_found"}, {"detail", "bulunamadı: proje #" + std::to_string(id)}}));
      }
      // A successful switch is counted as having run before the removal, a not_found one as after
      // it.
      if (command.name == "set_project_https") ++(change.ok ? https_before : https_after);
      EXPECT_EQ(project_count(), 0);
      // Whatever the order, no certificate, key, .expires file or site file may remain.
      for (const fs::path& file : project_files)
        EXPECT_FALSE(fs::exists(file)) << file;
      // Stops at the first failing round instead of repeating the same failure for every later
      // round.
      if (HasFailure()) return;
    }
  }
  // Both orders happened.
  EXPECT_GT(https_before, 0);
  EXPECT_GT(https_after, 0);
}

TEST_F(ProjectCommandsTest, LogsAndOpening) {
  const fs::path root = folder("shop");
  const std::int64_t id =
      test::add_project(state(), {.name = "shop", .web_root = root / "public", .https = true});
  const std::int64_t wp = test::add_project(
      state(), {.name = "blog", .web_root = folder("blog") / "x", .kind = "wordpress"});
  const auto log_of = [&](std::int64_t project, const std::string& which) {
    return ok_json("project_log", Json{{"id", project}, {"which", which}}.dump());
  };
  // A site's error log lives under logs/sites as "<name>-error.log".
  const fs::path site_log = paths().logs / "sites" / "shop-error.log";
  EXPECT_EQ(log_of(id, "site"),
            (Json{{"path", site_log.string()}, {"exists", false}, {"text", ""}}));
  test::write_file(site_log, "one\ntwo\n");
  // The returned text drops the trailing newline.
  EXPECT_EQ(log_of(id, "site"),
            (Json{{"path", site_log.string()}, {"exists", true}, {"text", "one\ntwo"}}));
  const Json none = {{"path", nullptr}, {"exists", false}, {"text", ""}};
  // A project of the default kind has no framework log, so path is null and exists is false.
  EXPECT_EQ(log_of(id, "framework"), none);
  // WordPress's debug.log is under the project root (sites/blog), not under its web root "x".
  EXPECT_EQ(log_of(wp, "framework")["path"],
            (root.parent_path() / "blog" / "wp-content" / "debug.log").string());
  // An empty process kind, or one with no process running, gives the empty answer rather than an
  // error.
  EXPECT_EQ(log_of(id, "process:"), none);
  EXPECT_EQ(log_of(id, "process:queue"), none);
  // Log names match exactly; "process" without a colon is unknown.
  for (const char* which : {"Site", "process", "frameworks"}) {
    EXPECT_EQ(refused("project_log", Json{{"id", id}, {"which", which}}.dump())["detail"],
              std::string("geçersiz istek: bilinmeyen günlük: ") + which);
  }
  EXPECT_EQ(refused("project_log", R"({"id":999,"which":"site"})")["code"], "not_found");

  // Opening: the address and the folder go to the desktop's opener.
  EXPECT_EQ(call("open_project", id_args(id, "target", "browser")).json, "null");
  EXPECT_EQ(call("open_project", id_args(id, "target", "folder")).json, "null");
  // The browser target receives the project's address. The folder target opens the project root,
  // not its public web root.
  EXPECT_EQ(m_shell->opened(), (std::vector<std::string>{"https://shop.test/", root.string()}));
  EXPECT_EQ(refused("open_project", id_args(id, "target", "Browser"))["detail"],
            "geçersiz istek: bilinmeyen hedef: Browser");
  // A general opener failure becomes internal, carrying the opener's message.
  m_shell->fail_opener("no opener");
  EXPECT_EQ(refused("open_project", id_args(id, "target", "browser")),
            (Json{{"code", "internal"}, {"detail", "iç hata: no opener"}}));
  // Nothing on the desktop opens it: the error says what is missing and keeps the target.
  m_shell->fail_opener("no handler", true);
  // With the second flag set, the failure means nothing can open the target. The reply is then
  // not_found, naming the missing kind of program and the target.
  EXPECT_EQ(refused("open_project", id_args(id, "target", "browser")),
            (Json{{"code", "not_found"},
                  {"detail", "bulunamadı: bu adresi açacak bir tarayıcı: https://shop.test/"}}));
  EXPECT_EQ(refused("open_project", id_args(id, "target", "folder"))["detail"],
            "bulunamadı: bu klasörü açacak bir dosya yöneticisi: " + root.string());
  // An unknown id is refused before the opener is reached.
  EXPECT_EQ(refused("open_project", R"({"id":999,"target":"browser"})")["code"], "not_found");
}

}  // namespace
}  // namespace velnar
