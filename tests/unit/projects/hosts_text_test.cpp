// The managed block's text rules: host names, the hosts file's place, rebuilding and reading the
// block, with a seeded property run over random files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "projects/hosts.hpp"
#include "projects/hosts_sync.hpp"

namespace velnar {
namespace {

using platform::Target;
using Names = std::vector<std::string>;

// String copies of the markers, so expected texts can be assembled with +.
const std::string kStart(kHostsStartMarker);
const std::string kEnd(kHostsEndMarker);

// The lookup captures the pairs by value, and the first pair with a matching name wins. A name
// that is present but empty returns "", which differs from an absent name (nullopt).
EnvLookup env_of(std::vector<std::pair<std::string, std::string>> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    for (const auto& [key, value] : vars) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
}

// is_test_domain requires lowercase letters, digits and inner hyphens in labels of 1 to 63
// characters, ending in ".test". All-digit labels are allowed. n253 is 63+1+63+1+63+1+56+5 = 253
// characters, the longest accepted.
TEST(HostName, Rule) {
  const std::string l63(63, 'a');
  const std::string n253 = l63 + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                           std::string(56, 'd') + ".test";
  ASSERT_EQ(n253.size(), 253u);
  for (const std::string& good : {std::string("a.test"), std::string("1-2.x9.test"),
                                  std::string("123.test"), l63 + ".test", n253}) {
    EXPECT_TRUE(is_test_domain(good)) << good;
  }
  for (const std::string& bad :
       {std::string("test"), std::string(".test"), std::string("a..test"), std::string(".a.test"),
        std::string("a.test."), std::string("A.test"), std::string("a_b.test"),
        std::string("-a.test"), std::string("a-.test"), std::string("a.TEST"),
        std::string("\xC3\xA7.test"), std::string("a b.test"), std::string(""),
        std::string(64, 'a') + ".test", "e" + n253}) {
    EXPECT_FALSE(is_test_domain(bad)) << bad;
  }
}

// The byte-order sort against the standard one: many names, so every kind of group is sorted by
// their bytes, with empty names, names that are prefixes of others, long shared prefixes past the
// depth the radix goes to, and bytes above 0x7F (which sort after ASCII).
TEST(SortNames, AgreesWithByteOrder) {
  // A fixed seed keeps the name set the same on every run.
  std::mt19937 rng(7);
  const std::string stem(40, 's');
  const std::vector<std::string> pieces = {"",         "a",    "b", "-", ".",
                                           "\xC3\xA7", "\xFF", "z", "0", "9"};
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    // Every third name starts with the 40-character stem, giving long shared prefixes.
    std::string name = i % 3 == 0 ? stem : "";
    for (int k = std::uniform_int_distribution<int>(0, 6)(rng); k > 0; --k)
      name += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    names.push_back(name);
  }
  // The same names are sorted in prefixes of several sizes, from none to all 3000.
  for (const std::size_t count : {0u, 1u, 5u, 24u, 25u, 3000u}) {
    std::vector<std::string_view> sorted(names.begin(), names.begin() + count);
    std::vector<std::string_view> expected = sorted;
    sort_names(sorted);
    // std::sort on string_view compares through char_traits<char>, which orders bytes as unsigned.
    // Bytes above 0x7F therefore sort after ASCII, the order sort_names must match.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << count << " names";
  }
}

// VELNAR_HOSTS_FILE wins on both targets whenever it is set, even when empty. On Windows the path
// is built from SystemRoot without doubling a trailing backslash, and defaults to C:\Windows. On
// Linux SystemRoot is ignored.
TEST(HostsPath, WindowsAndLinuxRules) {
  struct Case {
    Target target;
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Target::Windows, {{"VELNAR_HOSTS_FILE", "D:\\x\\hosts"}}, "D:\\x\\hosts"},
      {Target::Windows, {{"SystemRoot", "D:\\WINNT"}}, "D:\\WINNT\\System32\\drivers\\etc\\hosts"},
      {Target::Windows,
       {{"SystemRoot", "D:\\WINNT\\"}},
       "D:\\WINNT\\System32\\drivers\\etc\\hosts"},
      {Target::Windows, {}, "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {Target::Linux, {{"VELNAR_HOSTS_FILE", "/no/such/folder/hosts"}}, "/no/such/folder/hosts"},
      // Present but empty: that (unusable) path, never the system's file.
      {Target::Linux, {{"VELNAR_HOSTS_FILE", ""}}, ""},
      {Target::Windows, {{"VELNAR_HOSTS_FILE", ""}}, ""},
      {Target::Linux, {{"SystemRoot", "C:\\Windows"}}, "/etc/hosts"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hosts_file_path(env_of(c.env), c.target).string(), c.expected) << c.expected;
  }
}

// The override is honoured when both ids are 0 or both are 1000. It is dropped for /etc/hosts when
// PKEXEC_UID or SUDO_UID is set, or when the two ids differ.
TEST(HostsPath, TheElevatedHelperIgnoresTheOverride) {
  const auto override_only = env_of({{"VELNAR_HOSTS_FILE", "/tmp/decoy"}});
  const auto pkexec = env_of({{"VELNAR_HOSTS_FILE", "/tmp/decoy"}, {"PKEXEC_UID", "1000"}});
  const auto sudo = env_of({{"VELNAR_HOSTS_FILE", "/tmp/decoy"}, {"SUDO_UID", "1000"}});
  EXPECT_EQ(helper_hosts_path(override_only, 0, 0), "/tmp/decoy");  // plain root: honoured
  EXPECT_EQ(helper_hosts_path(override_only, 1000, 1000), "/tmp/decoy");
  EXPECT_EQ(helper_hosts_path(pkexec, 0, 0), "/etc/hosts");
  EXPECT_EQ(helper_hosts_path(sudo, 0, 0), "/etc/hosts");
  EXPECT_EQ(helper_hosts_path(override_only, 1000, 0), "/etc/hosts");  // set-user-id
}

// Only the exact, case-sensitive option as the first argument counts; any arguments after it are
// allowed.
TEST(HostsHelperCall, OnlyTheExactOptionFirst) {
  EXPECT_TRUE(is_hosts_helper_call(Names{"velnar", "--velnar-hosts-helper"}));
  EXPECT_TRUE(is_hosts_helper_call(Names{"velnar", "--velnar-hosts-helper", "r.json", "extra"}));
  EXPECT_FALSE(is_hosts_helper_call(Names{"velnar"}));
  EXPECT_FALSE(is_hosts_helper_call(Names{"velnar", "--hidden", "--velnar-hosts-helper"}));
  EXPECT_FALSE(is_hosts_helper_call(Names{"velnar", "--Velnar-Hosts-Helper", "r.json"}));
}

// A CR LF input gives a CR LF block, set off by one blank line, with the names sorted. The 57-byte
// marker length is pinned as well.
TEST(RebuildHosts, TheWindowsExampleByteForByte) {
  EXPECT_EQ(rebuild_hosts_text("127.0.0.1 localhost\r\n", Names{"shop.test", "blog.test"}),
            "127.0.0.1 localhost\r\n\r\n" + kStart +
                "\r\n127.0.0.1 blog.test\r\n127.0.0.1 shop.test\r\n" + kEnd + "\r\n");
  EXPECT_EQ(kHostsStartMarker.size(), 57u);
}

TEST(RebuildHosts, Table) {
  struct Case {
    std::string name;
    std::string current;
    Names names;
    std::string expected;
  };
  const std::string block_ab_lf = kStart + "\n127.0.0.1 a.test\n127.0.0.1 b.test\n" + kEnd + "\n";
  const std::string block_a_lf = kStart + "\n127.0.0.1 a.test\n" + kEnd + "\n";
  // "a-b.test" sorts before "a.test" because '-' (0x2D) is below '.' (0x2E). The empty text counts
  // as CR LF, so with no names it becomes a single "\r\n". A text with no valid names loses its
  // old block entirely.
  const std::vector<Case> cases = {
      {"empty, no names", "", {}, "\r\n"},
      {"empty, names", "", {"a.test"}, kStart + "\r\n127.0.0.1 a.test\r\n" + kEnd + "\r\n"},
      {"LF stays LF", "x\ny\n", {"a.test"}, "x\ny\n\n" + block_a_lf},
      {"one CR LF makes all CR LF", "x\ny\r\nz\n", {}, "x\r\ny\r\nz\r\n"},
      {"repeats and order", "x\n", {"b.test", "a.test", "b.test"}, "x\n\n" + block_ab_lf},
      {"a-b before a",
       "x\n",
       {"a.test", "a-b.test"},
       "x\n\n" + kStart + "\n127.0.0.1 a-b.test\n127.0.0.1 a.test\n" + kEnd + "\n"},
      {"invalid names left out", "x\n", {"A.test", "a.test", "b_c.test"}, "x\n\n" + block_a_lf},
      {"no valid name: no block", "x\n" + block_ab_lf, {"Bad.test"}, "x\n"},
      {"old block in the middle moves to the end",
       "x\n" + kStart + "\n127.0.0.1 old.test\n" + kEnd + "\ny\n",
       {"a.test"},
       "x\ny\n\n" + block_a_lf},
      {"markers padded with spaces and tabs",
       "x\n \t" + kStart + "  \n127.0.0.1 old.test\n\t" + kEnd + " \ny\n",
       {"a.test"},
       "x\ny\n\n" + block_a_lf},
      {"an end marker alone is dropped", "x\n" + kEnd + "\ny\n", {}, "x\ny\n"},
      {"trailing blank lines go, a final line ending is added",
       "x\n\n \t\n\xE3\x80\x80\n  y",
       {},
       "x\n\n \t\n\xE3\x80\x80\n  y\n"},
      {"trailing white space lines go", "x\n \n\t\n\xC2\xA0\n", {}, "x\n"},
      {"blank lines elsewhere stay", "x\n\n\ny\n", {}, "x\n\n\ny\n"},
      // A block whose end marker was lost takes only our entry lines: the user's lines after them
      // stay, an entry-like line after the first other line too.
      {"unterminated start marker",
       "x\n" + kStart + "\n127.0.0.1 old.test\n127.0.0.1\tb.test\n# mine\n127.0.0.1 kept.test\n",
       {"a.test"},
       "x\n# mine\n127.0.0.1 kept.test\n\n" + block_a_lf},
      {"unterminated: a blank line ends it",
       "x\n" + kStart + "\n127.0.0.1 old.test\n\nz\n",
       {},
       "x\n\nz\n"},
      {"unterminated: an invalid name ends it",
       kStart + "\n127.0.0.1 Old.test\n127.0.0.1 two.test three.test\n",
       {},
       "127.0.0.1 Old.test\n127.0.0.1 two.test three.test\n"},
      {"a block before an unterminated marker",
       "x\n" + kStart + "\n# anything\n" + kEnd + "\ny\n" + kStart + "\n127.0.0.1 o.test\nz\n",
       {},
       "x\ny\nz\n"},
      {"a second start marker inside a block",
       kStart + "\n127.0.0.1 o.test\n" + kStart + "\nnote\n" + kEnd + "\nz\n",
       {},
       "z\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rebuild_hosts_text(c.current, c.names), c.expected) << c.name;
  }
}

// Only a CR followed by LF counts as a CR LF ending. The lone final CR in "x\ny\r" stays in its
// line, so the first pass writes LF and produces a CR LF inside the text. The second pass then
// turns everything into CR LF, and the third changes nothing.
TEST(RebuildHosts, ALastLineEndingInCrIsTheOneTextThatChangesTwice) {
  const Names names{"a.test"};
  const std::string once = rebuild_hosts_text("x\ny\r", names);
  EXPECT_EQ(once, "x\ny\r\n\n" + kStart + "\n127.0.0.1 a.test\n" + kEnd + "\n");
  EXPECT_NE(rebuild_hosts_text(once, names), once);  // now it holds a CR LF
  const std::string twice = rebuild_hosts_text(once, names);
  EXPECT_EQ(rebuild_hosts_text(twice, names), twice);
}

// parse_hosts_block takes the second white-space-separated word of each line inside a block,
// without checking it and keeping repeats. Comment lines count too, while single-word and blank
// lines give nothing. In an unterminated block, entries count only up to the first other line, so
// "# x c.test" stops the read before d.test.
TEST(ParseHostsBlock, Table) {
  struct Case {
    std::string name;
    std::string text;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"no markers", "127.0.0.1 a.test\n", {}},
      {"second word only, unchecked, repeats kept",
       kStart + "\r\n127.0.0.1 a.test b.test\r\n127.0.0.1 B_C.test\r\n::1  a.test\r\n" + kEnd,
       {"a.test", "B_C.test", "a.test"}},
      {"comment line gives its second word, single words nothing",
       kStart + "\n# note here\nalone\n\n" + kEnd + "\n",
       {"note"}},
      {"two blocks",
       kStart + "\n1 x.test\n" + kEnd + "\nmine y.test\n" + kStart + "\n1 z.test\n" + kEnd + "\n",
       {"x.test", "z.test"}},
      {"white space runs of any kind",
       kStart + "\n\t127.0.0.1\xE3\x80\x80 a.test  \n" + kEnd,
       {"a.test"}},
      {"unterminated: only entries count",
       kStart + "\n127.0.0.1 a.test\n127.0.0.1 b.test\n# x c.test\n127.0.0.1 d.test\n",
       {"a.test", "b.test"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_hosts_block(c.text), c.expected) << c.name;
}

// Random hosts files built from parts whose fate is known: the user's lines, blocks, unterminated
// markers with our entries after them. A file is cut into lines the way the rebuild reads them.
class HostsFileGenerator {
 public:
  explicit HostsFileGenerator(std::uint32_t seed) : m_rng(seed) {}

  // user_lines holds exactly the lines the rebuild must keep, in order. Lines from blocks and
  // marker entries are never added to it.
  struct File {
    std::string text;
    Names user_lines;  // in order
  };

  // A file is 0 to 8 parts, each a block (30%) or a user line, then possibly one or two
  // unterminated markers. Each marker is followed by 0 to 3 valid entries and, most of the time, a
  // line that ends those entries plus more user lines.
  File file() {
    File f;
    std::vector<std::string> lines;
    auto user = [&](std::string line) {
      f.user_lines.push_back(line);
      lines.push_back(std::move(line));
    };
    const int parts = pick(0, 8);
    for (int i = 0; i < parts; ++i) {
      if (chance(0.3)) {
        for (std::string& line : block())
          lines.push_back(std::move(line));
      } else {
        user(user_line());
      }
    }
    // Start markers that no end marker follows.
    const int open = chance(0.3) ? pick(1, 2) : 0;
    for (int i = 0; i < open; ++i) {
      lines.push_back(pad(kStart));
      for (int k = pick(0, 3); k > 0; --k)
        lines.push_back(entry(valid_name()));
      if (chance(0.8)) {
        user(ender());
        for (int k = pick(0, 2); k > 0; --k)
          user(user_line());
      }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      f.text += lines[i];
      const bool last = i + 1 == lines.size();
      // Only a non-empty last line may go without an ending. An empty one without an ending would
      // vanish from the text while still listed in user_lines.
      if (last && !lines[i].empty() && chance(0.3)) break;  // no final line ending
      f.text += chance(m_crlf_share) ? "\r\n" : "\n";
    }
    return f;
  }

  // Each round asks for 0 to 6 names, about 80% of them valid.
  Names names() {
    Names out;
    for (int k = pick(0, 6); k > 0; --k)
      out.push_back(chance(0.8) ? valid_name() : invalid_name());
    return out;
  }

  // The line-ending share is all LF, all CR LF, or mostly LF with some CR LF. In the mixed case, a
  // single CR LF must turn the whole output into CR LF.
  void new_file_style() { m_crlf_share = std::vector<double>{0.0, 1.0, 0.1}[pick(0, 2)]; }

 private:
  // uniform_int_distribution includes both bounds, so pick(0, 8) can return 8.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(m_rng); }
  template <class T>
  const T& one_of(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
  }

  std::string valid_name() {
    return one_of<std::string>(
        {"a.test", "shop.test", "blog.test", "a-b.test", "x9.y.test", "123.test", "api.shop.test"});
  }
  // Each of these fails is_test_domain: a capital, an underscore, a leading hyphen, a trailing
  // dot, a non-ASCII label, another ending, or an empty label.
  std::string invalid_name() {
    return one_of<std::string>(
        {"Shop.test", "a_b.test", "-a.test", "a.test.", "\xC3\xA7.test", "example.com", ".test"});
  }
  std::string entry(const std::string& name) {
    return one_of<std::string>({"127.0.0.1 ", "127.0.0.1\t", " 127.0.0.1  "}) + name;
  }
  // Markers get ASCII or non-ASCII white space on either side, which the rebuild must still trim
  // away and recognise.
  std::string pad(const std::string& marker) {
    return one_of<std::string>({"", " ", "\t", "\xC2\xA0"}) + marker +
           one_of<std::string>({"", "  ", "\t", "\xE3\x80\x80"});
  }
  // A line that is no marker when trimmed.
  std::string user_line() {
    // The list includes blank lines, which matter for trailing-blank trimming, and lines that only
    // resemble markers or managed entries. All of them must survive as user lines.
    return one_of<std::string>({
        "127.0.0.1 localhost",
        "::1 ip6-localhost ip6-loopback",
        "# a comment",
        "",
        "   ",
        "\t",
        "\xE3\x80\x80",
        "192.168.1.5 ağ.yerel # ğüşıöç",
        "127.0.0.1 shop.test",
        "127.0.0.1\tblog.test",
        "127.0.0.1 Bad_Name.test",
        "# >>> Velnar",
        "# <<<  Velnar",
        "#>>> Velnar \xE2\x80\x94 bu b\xC3\xB6l\xC3\xBCm Velnar taraf\xC4\xB1ndan y\xC3\xB6netilir",
        "x" + kStart,
        kEnd + "!",
        "# <<< velnar",
        "10.0.0.1 a.test b.test",
    });
  }
  // The first line after an unterminated marker's entries: anything that is not such an entry.
  std::string ender() {
    return one_of<std::string>({"", "# mine", "127.0.0.1 Bad.test", "10.0.0.1 a.test",
                                "127.0.0.1 a.test b.test", "\xC2\xA0", "::1 shop.test"});
  }
  // A block is a start marker, 0 to 4 inner lines, and an end marker. The inner lines may be
  // invalid or valid entries, user-like lines, or further start markers; all of them are dropped.
  std::vector<std::string> block() {
    std::vector<std::string> lines{pad(kStart)};
    for (int k = pick(0, 4); k > 0; --k) {
      switch (pick(0, 4)) {
        case 0:
          lines.push_back(entry(invalid_name()));
          break;
        case 1:
          lines.push_back(user_line());
          break;
        case 2:
          lines.push_back(pad(kStart));
          break;
        default:
          lines.push_back(entry(valid_name()));
      }
    }
    lines.push_back(pad(kEnd));
    return lines;
  }

  std::mt19937 m_rng;
  double m_crlf_share = 0.0;
};

// VELNAR_TEST_SEED is read as a decimal number to repeat a run, and text that is not a number
// reads as seed 0. Without it, every run takes a fresh random seed.
std::uint32_t test_seed() {
  if (const char* text = std::getenv("VELNAR_TEST_SEED")) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return std::random_device{}();
}

// The lines of a text as the rebuild cuts them (endings removed).
Names lines_of(const std::string& text) {
  Names lines;
  std::size_t start = 0;
  // Empty text gives no lines, and a final LF does not add an empty last line.
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    // A CR is stripped only directly before an LF; a lone CR stays in the line. For example,
    // "a\r\nb" gives {"a","b"}.
    std::size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

// Covers exactly the blank user lines the generator can produce: only spaces and tabs, or one of
// the two non-ASCII lines.
bool blank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos || line == "\xE3\x80\x80" ||
         line == "\xC2\xA0";
}

TEST(HostsProperty, UserLinesSurviveRebuildIsIdempotentAndTheBlockParsesBack) {
  const std::uint32_t seed = test_seed();
  // The seed is printed so a failing run can be repeated.
  std::printf("hosts property seed: %u (VELNAR_TEST_SEED=%u repeats it)\n", seed, seed);
  HostsFileGenerator gen(seed);
  for (int round = 0; round < 4000; ++round) {
    gen.new_file_style();
    const auto file = gen.file();
    const Names names = gen.names();
    const std::string once = rebuild_hosts_text(file.text, names);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                 ", text: " + file.text);

    // The rebuild drops trailing blank lines, so the expected kept lines are the user lines
    // without their blank tail.
    Names expected_kept = file.user_lines;
    while (!expected_kept.empty() && blank(expected_kept.back()))
      expected_kept.pop_back();
    Names valid;
    for (const std::string& n : names) {
      if (is_test_domain(n)) valid.push_back(n);
    }
    // std::sort on std::string compares bytes as unsigned, the same order the rebuild writes.
    std::sort(valid.begin(), valid.end());
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());

    Names expected_lines = expected_kept;
    if (!valid.empty()) {
      // The separating blank line appears only when user lines remain before the block.
      if (!expected_kept.empty()) expected_lines.push_back("");
      expected_lines.push_back(kStart);
      for (const std::string& n : valid)
        expected_lines.push_back("127.0.0.1 " + n);
      expected_lines.push_back(kEnd);
    } else if (expected_kept.empty()) {
      expected_lines.push_back("");  // the text is one line ending
    }
    ASSERT_EQ(lines_of(once), expected_lines);
    // Empty input counts as CR LF, matching the table case where empty text with no names becomes
    // "\r\n".
    const bool crlf = file.text.empty() || file.text.find("\r\n") != std::string::npos;
    ASSERT_EQ(once.find('\n') != std::string::npos && once.find("\r\n") == std::string::npos,
              !crlf);
    // A second rebuild must change nothing. The generator never ends a line with a lone CR, the
    // one text that changes twice.
    ASSERT_EQ(rebuild_hosts_text(once, names), once);
    ASSERT_EQ(parse_hosts_block(once), valid);
  }
}

}  // namespace
}  // namespace velnar
