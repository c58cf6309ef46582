// The texts around a tool run: the arguments of a typed line, the display text of a command, the
// tail of an output, the terminal's title.
#include <gtest/gtest.h>

#include "tools/launch.hpp"
#include "tools/project_tools.hpp"
#include "tools/runner.hpp"

namespace velnar {
namespace {

using platform::Target;

// Quotes only join text and never end an argument. So a quoted run next to unquoted text becomes
// one argument, and an empty pair of quotes gives an empty argument.
TEST(SplitCommandLine, WhiteSpaceOutsideQuotesSeparatesAndQuotesOnlyGroup) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  // No-break, ideographic and line-separator spaces split arguments like ASCII white space. A
  // backslash is an ordinary character, so a trailing backslash stays in its argument.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t \n", {}},
      {"require vendor/pkg", {"require", "vendor/pkg"}},
      {"install \"a b\" \"c  d\"", {"install", "a b", "c  d"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\"b c\"d", {"ab cd"}},
      {"a\"b\"c", {"abc"}},
      {"one\ttwo", {"one", "two"}},
      {"one\u00A0two", {"one", "two"}},  // no-break space
      {"one\u3000two\u2028three", {"one", "two", "three"}},
      {"\"tab\tinside\"", {"tab\tinside"}},
      {"C:\\path\\ x\\", {"C:\\path\\", "x\\"}},  // no escape character
      {"ğüş \"çö ı\"", {"ğüş", "çö ı"}},
  };
  for (const Case& c : cases) {
    const auto args = split_command_line(c.line);
    // ASSERT ends the case here, so the next line never reads the value of an error result.
    ASSERT_TRUE(args) << c.line;
    EXPECT_EQ(*args, c.args) << c.line;
  }
  // A quote left open fails as a whole line, even after an earlier pair of quotes closed properly.
  // The line is not closed implicitly at its end.
  for (const char* open : {"\"", "a \"b", "\"a\" \"b c"}) {
    const auto args = split_command_line(open);
    ASSERT_FALSE(args) << open;
    EXPECT_EQ(args.error(), AppError::invalid_input("kapanmamış tırnak")) << open;
  }
}

// Only the text after the program's last slash is shown. Arguments holding a space are quoted, but
// a tab alone is not. Values after --password= and --dbpass= become four asterisks. "/" leaves an
// empty name, so the text starts with the separating space, and an invalid UTF-8 byte shows as
// U+FFFD.
TEST(CommandDisplay, FileNameQuotedSpacesAndMaskedSecrets) {
  struct Case {
    ToolCommand command;
    std::string display;
  };
  const std::vector<Case> cases = {
      {{"/home/u/Velnar/bin/php/8.3.14/php", {"artisan", "--no-ansi", "migrate"}, {}, {}},
       "php artisan --no-ansi migrate"},
      {{"/usr/bin/npm", {"run", "my script", "tab\there"}, {}, {}},
       "npm run \"my script\" tab\there"},
      {{"/opt/mariadb/bin/mariadb-dump", {"--user=root", "--password=s3cret", "shop"}, {}, {}},
       "mariadb-dump --user=root --password=**** shop"},
      {{"wp", {"config", "create", "--dbpass=x", "--dbname=shop"}, {}, {}},
       "wp config create --dbpass=**** --dbname=shop"},
      {{"/", {"x"}, {}, {}}, " x"},
      {{"/bin/\xFFsh", {}, {}, {}}, "\uFFFDsh"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(command_display(c.command), c.display) << c.command.program;
}

// Lines may end in CRLF or LF. Lines that are empty or hold only white space are dropped,
// indentation of the rest is kept, and the result is joined with LF and has no trailing newline.
TEST(LastLines, NonBlankLinesJoinedByLineFeeds) {
  EXPECT_EQ(last_lines("x\r\na\r\n  \r\n\t\nb\r\n", 2), "a\nb");
  EXPECT_EQ(last_lines("  indented  \nlast", 5), "  indented  \nlast");
  EXPECT_EQ(last_lines("\n \n", 3), "");
  std::string twenty;
  for (int i = 1; i <= 20; ++i)
    twenty += "line " + std::to_string(i) + "\n\n";
  EXPECT_EQ(last_lines(twenty, 3), "line 18\nline 19\nline 20");
}

// The unsigned 32-bit status is read as two's complement. 0xC0000005 is 3221225477, and minus 2^32
// that gives -1073741819. 0xFFFFFFFF gives -1, and small codes are unchanged.
TEST(ExitCodes, TheWindowsReadingIsSigned) {
  EXPECT_EQ(windows_exit_code(0xC0000005u), -1073741819);
  EXPECT_EQ(windows_exit_code(0xFFFFFFFFu), -1);
  EXPECT_EQ(windows_exit_code(3), 3);
}

// Letters and digits of any script are kept, along with hyphen, underscore, dot and space. Quotes,
// & % ^ | < > ( ), tab and newline are dropped.
TEST(TerminalTitle, KeepsLettersDigitsAndFewMarksOfAnyScript) {
  struct Case {
    std::string title, kept;
  };
  const std::vector<Case> cases = {
      {"shop", "shop"},
      {"Çiçek-Şube_2.test", "Çiçek-Şube_2.test"},
      {"a\"b&c%d^e|f<g>h(i)j", "abcdefghij"},
      {"Ω мир 東京 ٣", "Ω мир 東京 ٣"},  // any script, digits of any script
      {"Ⅻ½", "Ⅻ½"},                      // letter-like and other numbers
      {"\"&%", ""},
      {"tab\there\nnew", "tabherenew"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filter_terminal_title(c.title), c.kept) << c.title;

  // On Windows the name follows "title Velnar - " after /K, and the prefix stays even when the
  // name is empty. On Linux it goes after -T.
  EXPECT_EQ(terminal_arguments("", Target::Windows),
            (std::vector<std::string>{"/K", "title Velnar - "}));
  EXPECT_EQ(terminal_arguments("Velnar", Target::Windows),
            (std::vector<std::string>{"/K", "title Velnar - Velnar"}));
  EXPECT_EQ(terminal_arguments("shop", Target::Linux),
            (std::vector<std::string>{"-T", "Velnar - shop"}));
}

}  // namespace
}  // namespace velnar
