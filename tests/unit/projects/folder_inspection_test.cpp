// What a folder holds before it is registered, on small fixture folders.

#include "projects/folder_inspection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// suggest_project_name lowercases and maps Turkish letters such as ş, ı and İ to ASCII. Every
// other run of characters, including é, Cyrillic and invalid bytes, becomes a single "-". Dashes
// at both ends are trimmed, and the name is cut to 63 characters. www, velnar and localhost get a
// "proje-" prefix, and an empty result becomes "proje". For example, "café  au.lait" gives "caf"
// plus one dash for é and both spaces, then a dash for the dot.
TEST(SuggestedName, Table) {
  const std::string seventy(70, 'A');
  // 62 letters, then a space: the cut at 63 leaves a "-" that goes again.
  const std::string dash_at_63 = std::string(62, 'b') + " cde";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Müşteri Sitesi", "musteri-sitesi"},
      {"İstanbul_Şube 2", "istanbul-sube-2"},
      {"--Proje--", "proje"},
      {"www", "proje-www"},
      {"Velnar", "proje-velnar"},
      {"LOCALHOST", "proje-localhost"},
      {"Çığ Ölü", "cig-olu"},
      {"Привет", "proje"},
      {"@#!", "proje"},
      {"", "proje"},
      {"café  au.lait", "caf-au-lait"},
      {"a\xff"
       "b",
       "a-b"},
      {seventy, std::string(63, 'a')},
      {dash_at_63, std::string(62, 'b')},
  };
  for (const auto& [folder, name] : cases)
    EXPECT_EQ(suggest_project_name(folder), name) << folder;
}

// folder_name_text returns the last path component, ignoring a trailing slash or ".". The root "/"
// and a ".." ending give empty text, and that empty text still yields the fallback name "proje".
TEST(FolderName, LastComponentOrNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/srv/Shop Site", "Shop Site"},
      {"/srv/Shop Site/", "Shop Site"},
      {"/srv/shop/.", "shop"},
      {"/", ""},
      {"/srv/..", ""},
      {"relative/x", "x"},
  };
  for (const auto& [path, name] : cases)
    EXPECT_EQ(folder_name_text(path), name) << path;
  EXPECT_EQ(suggest_project_name(folder_name_text("/")), "proje");
}

// WordPress means wp-config.php, or wp-load.php together with a wp-includes directory; it wins
// even over Laravel markers. Laravel needs artisan plus a composer.json requiring
// laravel/framework; a composer.json that is not valid UTF-8 falls back to Php. The web root is
// public for Laravel, or when public/index.php is a regular file; otherwise it is the folder
// itself.
TEST(Inspection, KindsAndWebRoots) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string composer;  // written to composer.json when not empty
    ProjectKind kind;
    const char* web_root;  // below the folder; "" for the folder itself
  };
  const std::vector<Case> cases = {
      {"wp and artisan",
       {"wp-config.php", "artisan"},
       {},
       "laravel/framework",
       ProjectKind::Wordpress,
       ""},
      {"fresh wordpress", {"wp-load.php"}, {"wp-includes"}, "", ProjectKind::Wordpress, ""},
      {"wp-load alone", {"wp-load.php"}, {}, "", ProjectKind::Php, ""},
      {"wp-includes a file", {"wp-load.php", "wp-includes"}, {}, "", ProjectKind::Php, ""},
      {"laravel",
       {"artisan"},
       {},
       R"({"require":{"laravel/framework":"^11"}})",
       ProjectKind::Laravel,
       "public"},
      {"artisan, other composer", {"artisan"}, {}, R"({"require":{}})", ProjectKind::Php, ""},
      {"artisan, no composer", {"artisan"}, {}, "", ProjectKind::Php, ""},
      {"artisan, composer not utf-8",
       {"artisan"},
       {},
       "laravel/framework\xff",
       ProjectKind::Php,
       ""},
      {"composer without artisan", {}, {}, "laravel/framework", ProjectKind::Php, ""},
      {"public with index", {"public/index.php"}, {}, "", ProjectKind::Php, "public"},
      {"public without index", {"public/readme.txt"}, {}, "", ProjectKind::Php, ""},
      {"public/index.php a folder", {}, {"public/index.php"}, "", ProjectKind::Php, ""},
  };
  // All cases share one temporary directory, each in a subfolder named after the case.
  test::TempDir dir;
  for (const Case& c : cases) {
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    for (const auto& file : c.files)
      test::write_file(folder / file, "<?php\n");
    for (const auto& sub : c.folders)
      fs::create_directories(folder / sub);
    if (!c.composer.empty()) test::write_file(folder / "composer.json", c.composer);
    const auto inspection = inspect_project_folder(folder);
    ASSERT_TRUE(inspection) << c.name;
    EXPECT_EQ(inspection->kind, c.kind) << c.name;
    // An empty web_root means the folder itself; anything else is joined below it.
    EXPECT_EQ(inspection->web_root, std::string(c.web_root).empty() ? folder : folder / c.web_root)
        << c.name;
  }
  // A Laravel folder is served from public even before it exists.
  EXPECT_EQ(detect_web_root(dir / "none", ProjectKind::Laravel), dir / "none" / "public");
}

// The reply echoes the path exactly as sent, trailing slash included, in both root and webRoot.
// Its keys are compared in order through ordered_json. asciiPath is false here because of the
// non-ASCII folder name, and true for "plain".
TEST(Inspection, ReplyKeepsTheRootAsSentAndRefusesWhatIsNoFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "Şirket" / "Shop Site");
  const std::string sent = (dir / "Şirket" / "Shop Site").string() + "/";
  const auto reply = inspect_folder(sent);
  ASSERT_TRUE(reply);
  const nlohmann::ordered_json expected = {{"root", sent},
                                           {"kind", "php"},
                                           {"webRoot", sent},
                                           {"suggestedName", "shop-site"},
                                           {"asciiPath", false}};
  EXPECT_EQ(test::dump_json(*reply), test::dump_json(expected));
  fs::create_directories(dir / "plain");
  EXPECT_TRUE(inspect_folder((dir / "plain").string())->at("asciiPath").get<bool>());

  test::write_file(dir / "file", "x");
  // A missing path and a regular file both give the same not_found error, carrying the path as
  // given.
  for (const fs::path& path : {dir / "missing", dir / "file"}) {
    const auto refused = inspect_folder(path.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::not_found(path.string()));
    EXPECT_EQ(refused.error().message(), "bulunamadı: " + path.string());
  }
}

}  // namespace
}  // namespace velnar
