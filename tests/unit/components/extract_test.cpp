/*
 * Exercises the archive extractor: the entry-name sanitizer by table, then extract_zip on archives
 * built by the package fixture, some byte-patched after writing. The extraction tests pin how
 * results are published: entries go to a staging folder beside the target (staging_path, e.g.
 * ".1.0.partial" for "1.0"), only a complete extraction is renamed into place, and an existing
 * target is refused. They also pin the size cap from extraction_cap, the dropping of a shared top
 * folder and which permission bits survive. tree, put_u32, nth_record and mode_of inspect the
 * results or edit raw archive bytes.
 */
#include "components/extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>

#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ZipEntrySpec;

// nullopt means the entry is skipped. Roots, drive letters and UNC or device prefixes are
// stripped, backslashes become slashes and dot segments are resolved, but a name climbing above
// the root is refused. Reserved device names are refused in any case, with any extension and with
// superscript digits, while COM0, COM10 and CONSOLE pass.
TEST(SafeEntryName, Table) {
  using namespace std::string_literals;
  const std::optional<std::string> none;
  // The length limit counts units, not bytes: a two-byte character plus 254 'n' is 256 bytes but
  // 255 units and passes, while 256 'n' is refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a.txt", "a.txt"},
      {"dir/sub/file.txt", "dir/sub/file.txt"},
      {"dir\\sub\\file.txt", "dir/sub/file.txt"},
      {"dir/", "dir"},
      {"a/./b/../c.txt", "a/c.txt"},
      {"a/b/../../c.txt", "c.txt"},
      {"../evil.txt", none},
      {"a/../../evil.txt", none},
      {"/abs/file.txt", "abs/file.txt"},
      {"\\abs\\file.txt", "abs/file.txt"},
      {"C:\\Windows\\x.dll", "Windows/x.dll"},
      {"c:rel.txt", "rel.txt"},
      {"\\\\server\\share\\f.txt", "f.txt"},
      {"//server/share/f.txt", "f.txt"},
      {"\\\\?\\C:\\f.txt", "f.txt"},
      {"\\\\?\\UNC\\server\\share\\f.txt", "f.txt"},
      {"\\\\.\\COM1", ""},
      {"a\0b"s, none},
      {"a/CON.txt", none},
      {"con", none},
      {"Nul.tar.gz", none},
      {"aux .txt", none},
      {"CONIN$", none},
      {"clock$", none},
      {"COM1", none},
      {"lpt9.log", none},
      {"COM\xC2\xB9", none},        // superscript one
      {"LPT\xE2\x81\xB9.x", none},  // superscript nine
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"x/a:b", none},
      {"x/a*b", none},
      {"x/a|b", none},
      {"tab\there", none},
      {"del\x7f", none},
      {"trailing.", none},
      {"trailing ", none},
      {"...", none},
      {std::string(255, 'n'), std::string(255, 'n')},
      {std::string(256, 'n'), none},
      {"\xC3\xBC" + std::string(254, 'n'), "\xC3\xBC" + std::string(254, 'n')},  // 255 units
  };
  for (const auto& [name, expected] : cases) {
    // The name is streamed into the failure message so the failing row is identified.
    EXPECT_EQ(safe_entry_name(name), expected) << name;
  }
}

// Every regular file below `root`, relative, with its content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), root).generic_string()] = test::read_file(e.path());
    } else if (e.is_directory() && fs::is_empty(e.path())) {
      files[fs::relative(e.path(), root).generic_string() + "/"] = "";
    }
  }
  return files;
}

// Each case extracts a fresh archive and compares the whole resulting tree. When every kept entry
// sits under one folder, that folder is dropped; names skipped as unsafe are left out before this
// is judged, so with "../outside.txt" skipped, "pkg/b/c.txt" becomes "b/c.txt".
TEST(ExtractZip, NamesAndTopFolders) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string what;
    std::vector<ZipEntrySpec> entries;
    Files expected;
  };
  const std::vector<Case> cases = {
      {"one top folder is dropped",
       {{"nginx-1.30.6/", ""},
        {"nginx-1.30.6/nginx.exe", "exe"},
        {"nginx-1.30.6/conf/nginx.conf", "c"}},
       {{"nginx.exe", "exe"}, {"conf/nginx.conf", "c"}}},
      {"files beside folders keep their places",
       {{"readme.txt", "r"}, {"bin/tool", "t"}},
       {{"readme.txt", "r"}, {"bin/tool", "t"}}},
      {"a single file is not a top folder", {{"a.txt", "a"}}, {{"a.txt", "a"}}},
      {"top folders compare case-sensitively",
       {{"x/a.txt", "a"}, {"X/b.txt", "b"}},
       {{"x/a.txt", "a"}, {"X/b.txt", "b"}}},
      {"hostile names are skipped, roots dropped, dots resolved",
       {{"../evil.txt", "e"}, {"a/CON.txt", "c"}, {"/abs/file.txt", "f"}, {"a/./b/../c.txt", "c2"}},
       {{"abs/file.txt", "f"}, {"a/c.txt", "c2"}}},
      {"skipped names do not count for the top folder",
       {{"../outside.txt", "o"}, {"pkg/a.txt", "a"}, {"pkg/b/c.txt", "c"}},
       {{"a.txt", "a"}, {"b/c.txt", "c"}}},
      {"a name ending in a backslash is a folder",
       {{"top\\", ""}, {"top\\empty\\", ""}, {"top\\f.txt", "f"}},
       {{"empty/", ""}, {"f.txt", "f"}}},
      {"a code page 437 name is read as such",
       {{"\x81"
         "ber.txt",
         "u", std::nullopt, false, true}},
       {{"\xC3\xBC"
         "ber.txt",
         "u"}}},
      {"no entry with a safe name gives an empty folder", {{"../x", "x"}, {"NUL", "n"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto zip = test::make_zip(dir / "a.zip", c.entries);
    // The target sits two levels down so its staging sibling, out/.1.0.partial, can be checked
    // afterwards.
    const fs::path target = dir / "out" / "1.0";
    const Status status = extract_zip(zip.path, target);
    ASSERT_TRUE(status) << status.error().diagnostic();
    EXPECT_EQ(tree(target), c.expected);
    // Success must leave no staging folder, and no entry may have been written outside the target.
    EXPECT_FALSE(fs::exists(dir / "out" / ".1.0.partial"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / "outside.txt"));
  }
}

// A folder and a plain file at the target are both refused with InvalidInput before any staging
// folder is made, and their old content stays.
TEST(ExtractZip, AnExistingTargetIsRefusedAndLeftAlone) {
  TempDir dir;
  const auto zip = test::make_zip(dir / "a.zip", {{"a.txt", "new"}});
  fs::create_directories(dir / "as-dir");
  test::write_file(dir / "as-dir" / "keep.txt", "old");
  test::write_file(dir / "as-file", "old");
  for (const char* name : {"as-dir", "as-file"}) {
    const Status status = extract_zip(zip.path, dir / name);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), AppError::Kind::InvalidInput);
    EXPECT_EQ(status.error().message(),
              "geçersiz istek: hedef zaten var: " + (dir / name).string());
    EXPECT_FALSE(fs::exists(dir / (std::string(".") + name + ".partial")));
  }
  EXPECT_EQ(test::read_file(dir / "as-dir" / "keep.txt"), "old");
  EXPECT_EQ(test::read_file(dir / "as-file"), "old");
}

TEST(ExtractZip, NeverRenamesOverSomethingThatIsAlreadyThere) {
  // A dangling link reads as absent, so the extraction runs; the final rename must still leave
  // the link in place.
  TempDir dir;
  const auto zip = test::make_zip(dir / "a.zip", {{"a.txt", "a"}});
  // The link points at a path that does not exist, so the target looks absent.
  fs::create_symlink(dir / "nowhere", dir / "target");
  const Status status = extract_zip(zip.path, dir / "target");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), AppError::Kind::Io);
  // symlink_status is needed because status would follow the dangling link and report nothing
  // there.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "target")));
}

// A staging folder left by an earlier failed run is removed first, so its stale files never reach
// the published target.
TEST(ExtractZip, ALeftoverStagingFolderIsCleared) {
  TempDir dir;
  const auto zip = test::make_zip(dir / "a.zip", {{"a.txt", "a"}});
  test::write_file(dir / ".t.partial" / "stale" / "old.txt", "old");
  ASSERT_TRUE(extract_zip(zip.path, dir / "t"));
  EXPECT_EQ(tree(dir / "t"), (std::map<std::string, std::string>{{"a.txt", "a"}}));
  EXPECT_FALSE(fs::exists(dir / ".t.partial"));
}

TEST(ExtractZip, ADamagedEntryFailsWithIoAndPublishesNothing) {
  TempDir dir;
  const std::string payload = "payload-payload-payload";
  const auto zip =
      test::make_zip(dir / "a.zip", {{"ok.txt", "fine"}, {"bad.txt", payload, {}, true}});
  std::string bytes = test::read_file(zip.path);
  const auto at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'P';  // the stored CRC-32 no longer matches
  test::write_file(zip.path, bytes);

  const Status status = extract_zip(zip.path, dir / "t");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(status.error().message(), "dosya sistemi hatası: Invalid checksum");
  EXPECT_FALSE(fs::exists(dir / "t"));
  EXPECT_TRUE(fs::is_directory(dir / ".t.partial"));  // cleared by the next attempt
}

// Writes a 32-bit little-endian number into the archive's bytes.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // Least significant byte first: 16 is written as the bytes 0x10, 0, 0, 0.
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An entry whose compressed and uncompressed sizes both say less than it holds: the reader takes
// only the compressed bytes declared, and the CRC-32 of what they inflate to no longer matches.
TEST(ExtractZip, AnEntryLargerThanItDeclaresFailsItsChecksum) {
  TempDir dir;
  const std::string payload(4096, 'z');
  const auto zip = test::make_zip(dir / "a.zip", {{"big.txt", payload, {}, true}});
  std::string bytes = test::read_file(zip.path);
  // The single entry has one central record, the first match.
  const auto central = bytes.find("PK\x01\x02");
  // The archive must start with the local header so the fixed offsets 18 and 22 land in that
  // entry's size fields.
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  ASSERT_NE(central, std::string::npos);
  for (const std::size_t at : {std::size_t{18}, std::size_t{22}, central + 20, central + 24})
    put_u32(bytes, at, 16);  // compressed and uncompressed size, local and central headers
  test::write_file(zip.path, bytes);

  const Status status = extract_zip(zip.path, dir / "t");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "dosya sistemi hatası: Invalid checksum");
  EXPECT_FALSE(fs::exists(dir / "t"));
}

// The start of the n-th (from 0) record with this signature.
std::size_t nth_record(const std::string& bytes, std::string_view signature, int n) {
  // Each search starts one byte past the last match; if fewer than n+1 records exist the result is
  // npos.
  std::size_t at = bytes.find(signature);
  for (int i = 0; i < n && at != std::string::npos; ++i)
    at = bytes.find(signature, at + 1);
  return at;
}

// Only the uncompressed size lies: the compressed stream is whole and its CRC-32 is that of
// everything it inflates to, so the reader's own checks pass while it inflates past the cap.
TEST(ExtractZip, AnEntryInflatingPastItsDeclaredSizeStopsThereAndLeavesNothing) {
  TempDir dir;
  // 64 << 10 is 65536 bytes.
  const std::uint64_t cap = 64 << 10;
  const auto zip = test::make_zip(
      dir / "a.zip",
      {{"pkg/a.txt", "first"}, {"pkg/bomb", std::string(4 << 20, '\0')}, {"pkg/z.txt", "last"}});
  std::string bytes = test::read_file(zip.path);
  // The 4 MiB of zeros compress well below the cap, so the archive file itself is small while its
  // content inflates far past the cap.
  ASSERT_LT(bytes.size(), cap);
  // Index 1 is the second entry, pkg/bomb, in both the local and the central lists.
  const std::size_t local = nth_record(bytes, "PK\x03\x04", 1);
  const std::size_t central = nth_record(bytes, "PK\x01\x02", 1);
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  // Offset 22 in the local header and 24 in the central record hold the uncompressed size;
  // declaring 10 makes the total 5 + 10 + 4 = 19 bytes, under the cap, so only the guard during
  // inflation can stop it.
  put_u32(bytes, local + 22, 10);
  put_u32(bytes, central + 24, 10);
  test::write_file(zip.path, bytes);

  const fs::path target = dir / "t";
  const Status status = extract_zip(zip.path, target, cap);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(status.error().message(),
            "dosya sistemi hatası: File is larger than its declared uncompressed size");
  EXPECT_FALSE(fs::exists(target));
  // Unlike the checksum failure, which keeps the staging folder until the next attempt, this
  // failure leaves neither folder.
  EXPECT_FALSE(fs::exists(staging_path(target)));
}

// The cap is 20 times the download size, at least kExtractFloor and saturating at UINT64_MAX.
// kExtractFloor / 20 is 26843545, times 20 is 536870900, below the floor, so the floor wins; one
// more gives 536870920. 36 MiB gives 720 MiB, and UINT64_MAX / 20 + 1 would overflow, so it gives
// UINT64_MAX.
TEST(ExtractZip, TheDeclaredTotalIsCappedBeforeAnythingIsWritten) {
  EXPECT_EQ(kExtractFloor, std::uint64_t{512} << 20);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> caps = {
      {0, kExtractFloor},
      {1, kExtractFloor},
      {kExtractFloor / 20, kExtractFloor},
      {kExtractFloor / 20 + 1, (kExtractFloor / 20 + 1) * 20},
      {std::uint64_t{36} << 20, std::uint64_t{720} << 20},
      {UINT64_MAX / 20 + 1, UINT64_MAX},
      {UINT64_MAX, UINT64_MAX},
  };
  for (const auto& [size, cap] : caps)
    EXPECT_EQ(extraction_cap(size), cap) << size;

  TempDir dir;
  // 300 bytes in three files, one of them compressed (a run of one byte, as a bomb is), plus a
  // folder and a name that is never extracted (and does not count).
  const auto zip = test::make_zip(dir / "a.zip", {{"pkg/"},
                                                  {"pkg/a.txt", std::string(100, 'a'), {}, true},
                                                  {"pkg/b.txt", std::string(100, 'b'), {}, true},
                                                  {"pkg/zeros", std::string(100, '\0')},
                                                  {"../outside", std::string(1000, 'x')}});
  struct Case {
    std::uint64_t cap;
    bool extracted;
  };
  // The cap passed here is used as given: 299 is one below the 300 declared bytes and 0 is below
  // everything, both refused before writing; exactly 300 is allowed.
  for (const Case& c : {Case{299, false}, Case{0, false}, Case{300, true}}) {
    SCOPED_TRACE(c.cap);
    // Each cap gets its own target so one case cannot see another's output.
    const fs::path target = dir / ("t" + std::to_string(c.cap));
    const Status status = extract_zip(zip.path, target, c.cap);
    EXPECT_EQ(status.has_value(), c.extracted);
    if (!c.extracted) {
      EXPECT_EQ(status.error().kind(), AppError::Kind::Io);
      EXPECT_EQ(status.error().message(), "dosya sistemi hatası: arşivin açılmış boyutu " +
                                              std::to_string(c.cap) + " bayt sınırını aşıyor");
      EXPECT_FALSE(fs::exists(target));
      EXPECT_FALSE(fs::exists(staging_path(target)));
    } else {
      // zeros is the compressed entry; pkg is dropped as the top folder, so it lands directly in
      // the target.
      EXPECT_EQ(fs::file_size(target / "zeros"), 100u);
    }
  }
}

// Bytes that are not an archive fail as Internal with the archive path in the message; a missing
// archive fails as Io and creates no target.
TEST(ExtractZip, UnreadableArchives) {
  TempDir dir;
  test::write_file(dir / "not.zip", "this is not an archive");
  Status status = extract_zip(dir / "not.zip", dir / "t");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), AppError::Kind::Internal);
  EXPECT_TRUE(status.error().message().starts_with("iç hata: zip açılamadı (" +
                                                   (dir / "not.zip").string() + "): "))
      << status.error().message();

  status = extract_zip(dir / "missing.zip", dir / "t");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), AppError::Kind::Io);
  EXPECT_FALSE(fs::exists(dir / "t"));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  // lstat reports a link itself rather than what it points to; on failure the zeroed mode is still
  // returned after the recorded failure.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TEST(ExtractZip, ExecuteBitsComeFromTheArchiveAndNothingMore) {
  TempDir dir;
  // A real executable is packed so running the extracted copy proves its execute bits work.
  const std::string true_bytes = test::read_file("/bin/true");
  ASSERT_FALSE(true_bytes.empty());
  const auto zip = test::make_zip(dir / "a.zip", {{"pkg/bin/true", true_bytes, 0100755},
                                                  {"pkg/setuid", "s", 0104777},
                                                  {"pkg/shared", "w", 0100666},
                                                  {"pkg/plain", "p", 0100644},
                                                  {"pkg/link", "/etc/passwd", 0120777},
                                                  {"pkg/dos", "d"}});
  // umask is fixed to 022 so the expected modes do not depend on the caller's environment, and it
  // is restored straight after.
  const mode_t old_umask = ::umask(022);
  const Status status = extract_zip(zip.path, dir / "t");
  ::umask(old_umask);
  ASSERT_TRUE(status) << status.error().diagnostic();

  const fs::path tool = dir / "t" / "bin" / "true";
  EXPECT_EQ(mode_of(tool) & 07777, 0755u);
  const int rc = std::system(tool.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;

  // Only execute bits granted by the archive carry over: 0104777 ends as 0755 without setuid,
  // 0100666 as 0644, and an entry with no stored mode as 0644.
  EXPECT_EQ(mode_of(dir / "t" / "setuid") & 07777, 0755u);
  EXPECT_EQ(mode_of(dir / "t" / "shared") & 07777, 0644u);
  EXPECT_EQ(mode_of(dir / "t" / "plain") & 07777, 0644u);
  EXPECT_EQ(mode_of(dir / "t" / "dos") & 07777, 0644u);
  // A stored link becomes a plain file holding the link's text.
  EXPECT_TRUE(S_ISREG(mode_of(dir / "t" / "link")));
  EXPECT_EQ(mode_of(dir / "t" / "link") & 07777, 0644u);
  EXPECT_EQ(test::read_file(dir / "t" / "link"), "/etc/passwd");
}

}  // namespace
}  // namespace velnar
