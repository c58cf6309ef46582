// The embedded file table against the interface build it was generated from.

#include "ui/native/embedded_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// The build puts this program in <build>/bin and the interface build in <build>/ui/dist.
fs::path built_interface_dir() {
  // Resolving the running binary through /proc/self/exe makes this lookup work only on Linux.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui" / "dist";
}

// Keys each regular file by its path relative to the build root, with forward slashes and a
// leading slash. For example, assets/app.js becomes "/assets/app.js".
std::map<std::string, fs::path> built_files() {
  std::map<std::string, fs::path> files;
  const fs::path root = built_interface_dir();
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.emplace(fmt::format("/{}", entry.path().lexically_relative(root).generic_string()),
                    entry.path());
    }
  }
  return files;
}

TEST(EmbeddedFiles, TableDecodesBackToTheBuiltFilesByteForByte) {
  const auto built = built_files();
  const auto table = embedded_files();
  // The loop below looks files up only from the table's side, so this count check is what catches
  // a built file absent from the table.
  ASSERT_EQ(built.size(), table.size()) << "table and build disagree on the set of files";
  for (const EmbeddedFile& file : table) {
    SCOPED_TRACE(std::string(file.path));
    const auto it = built.find(std::string(file.path));
    ASSERT_NE(it, built.end()) << "not in the build";
    const auto decoded = decode_embedded_file(file);
    ASSERT_TRUE(decoded) << decoded.error().diagnostic();
    EXPECT_EQ(*decoded, test::read_file(it->second));
    // The recorded size must equal the decoded length, since decoding checks the output against
    // it.
    EXPECT_EQ(file.size, decoded->size());
  }
}

// Expects three fonts, one SVG mark, one stylesheet, one page and one script.
TEST(EmbeddedFiles, HoldsThePageItsAssetsAndTheMarkWithTheirMediaTypes) {
  std::map<std::string, int> by_type;
  for (const EmbeddedFile& file : embedded_files())
    ++by_type[std::string(file.media_type)];
  EXPECT_EQ(by_type, (std::map<std::string, int>{{"font/woff2", 3},
                                                 {"image/svg+xml", 1},
                                                 {"text/css", 1},
                                                 {"text/html", 1},
                                                 {"text/javascript", 1}}));
  const EmbeddedFile* page = find_embedded_file(embedded_files(), "/index.html");
  ASSERT_NE(page, nullptr);
  const auto html = decode_embedded_file(*page);
  ASSERT_TRUE(html);
  // The page names its script and stylesheet by the paths the table serves them under.
  for (const EmbeddedFile& file : embedded_files()) {
    // Each script and stylesheet path must appear double-quoted in the page. A rebuild that
    // renames them without regenerating the table fails here.
    if (file.media_type == "text/javascript" || file.media_type == "text/css") {
      EXPECT_NE(html->find(fmt::format("\"{}\"", file.path)), std::string::npos) << file.path;
    }
  }
  // 53 characters is a quote, "sha256-", 44 base64 characters of a 32-byte digest and a closing
  // quote: 1 + 7 + 44 + 1.
  EXPECT_EQ(embedded_script_digest().size(), 53u);
}

// Matching is exact, with no case folding, no query or trailing-slash stripping and no ".."
// resolution. A hit returns the address of that same table entry.
TEST(EmbeddedFiles, LookupIsExactOnTheSortedTable) {
  const auto table = embedded_files();
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  for (const EmbeddedFile& file : table)
    EXPECT_EQ(find_embedded_file(table, file.path), &file);
  for (std::string_view miss :
       {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/assets", "/assets/",
        "/index.html?x=1", "/assets/../index.html", "/zzz"}) {
    EXPECT_EQ(find_embedded_file(table, miss), nullptr) << miss;
  }
  // An empty table finds nothing, whatever the path.
  EXPECT_EQ(find_embedded_file({}, "/index.html"), nullptr);
}

// Every damaged input is derived from the page's real stream, so only the listed change differs
// from a valid one.
TEST(EmbeddedFiles, DecodingRefusesDamagedStreamsAndWrongSizes) {
  const EmbeddedFile* page = find_embedded_file(embedded_files(), "/index.html");
  ASSERT_NE(page, nullptr);
  const std::vector<unsigned char> good(page->stored.begin(), page->stored.end());
  auto with_extra = good;
  with_extra.push_back(0);
  const std::vector<unsigned char> truncated(good.begin(), good.end() - 1);
  const std::vector<unsigned char> garbage(good.size(), 0xff);

  struct Case {
    const char* name;
    const std::vector<unsigned char>& stored;
    std::size_t size;
  };
  const std::vector<unsigned char> empty;
  // A declared size wrong in either direction must fail. So must a zero size, a stream cut by one
  // byte, a trailing byte after the stream's end, non-Brotli bytes and an empty input.
  for (const Case& c : {Case{"size one short of the stream", good, page->size - 1},
                        Case{"size one beyond the stream", good, page->size + 1},
                        Case{"size zero", good, 0}, Case{"truncated stream", truncated, page->size},
                        Case{"bytes after the stream", with_extra, page->size},
                        Case{"not a Brotli stream", garbage, page->size},
                        Case{"no stream at all", empty, page->size}}) {
    // Calls the decoder directly so that each failure is seen without a file path added to the
    // message.
    const auto decoded = brotli_decode(c.stored, c.size);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().kind(), AppError::Kind::Internal) << c.name;
  }
  // The unaltered stream with its exact size decodes, so each failure above comes from its damage
  // alone.
  EXPECT_TRUE(brotli_decode(good, page->size));

  // The file's path leads the message, so a fault names the file that carries it.
  EmbeddedFile damaged = *page;
  damaged.stored = truncated;
  const auto decoded = decode_embedded_file(damaged);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().message().find("/index.html: "), std::string::npos)
      << decoded.error().message();
}

}  // namespace
}  // namespace velnar
