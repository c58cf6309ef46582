/*
 * Tests the PhpSettings record: its JSON stored form, written by serialize_php_settings and read
 * back by parse_php_settings, the same reading through JsonArg, and the rules that
 * validate_php_settings applies. The reader keeps defaults for missing keys and skips unknown
 * ones. It refuses wrong types, repeated known fields and trailing text with InvalidInput errors
 * whose reasons name the value, the expectation and the field. Validation is separate from
 * reading: a record that parses may still break the size, time zone, time or extension-name rules,
 * and only the first broken rule is reported.
 */
#include "components/php_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/json_text.hpp"

namespace velnar {
namespace {

// This is the exact text for default_php_settings(): camelCase keys in a fixed order and no
// spaces, which the serializer must match byte for byte.
constexpr std::string_view kDefaultStored =
    R"({"memoryLimit":"512M","uploadMaxFilesize":"128M","maxExecutionTime":300,)"
    R"("displayErrors":true,"timezone":"Europe/Istanbul","disabledExtensions":[],)"
    R"("extraExtensions":[]})";

TEST(PhpSettings, DefaultsHaveTheirStoredForm) {
  // The serializer appends to its output rather than replacing it, which the prefix shows.
  std::string out = "prefix:";
  serialize_php_settings(default_php_settings(), out);
  EXPECT_EQ(out, std::string("prefix:") + std::string(kDefaultStored));
}

// The values sit at the edges of each field's type.
TEST(PhpSettings, StoredFormReadsBackUnchanged) {
  PhpSettings s;
  s.memory_limit = "-1";
  s.upload_max_filesize = "1G";
  // 4294967295 is 2^32 - 1, the largest value the reader accepts for this field; one more is
  // refused further down.
  s.max_execution_time = 4294967295u;
  s.display_errors = false;
  s.timezone = "Etc/GMT+3";
  s.disabled_extensions = {"curl", "gd"};
  // The repeats are kept as given in the stored text and must survive the round trip.
  s.extra_extensions = {"xdebug", "curl", "xdebug"};
  std::string text;
  serialize_php_settings(s, text);
  EXPECT_EQ(text,
            R"({"memoryLimit":"-1","uploadMaxFilesize":"1G","maxExecutionTime":4294967295,)"
            R"("displayErrors":false,"timezone":"Etc/GMT+3","disabledExtensions":["curl","gd"],)"
            R"("extraExtensions":["xdebug","curl","xdebug"]})");
  // The parsed record must equal the original field for field, so writing and then reading loses
  // nothing.
  auto back = parse_php_settings(text);
  ASSERT_TRUE(back) << back.error().diagnostic();
  EXPECT_EQ(*back, s);
}

TEST(PhpSettings, ReaderKeepsDefaultsForMissingKeysAndSkipsUnknownOnes) {
  struct Case {
    std::string_view text;
    PhpSettings expected;
  };
  PhpSettings only_memory;
  only_memory.memory_limit = "1G";
  PhpSettings with_lists;
  with_lists.extra_extensions = {"redis"};
  // Whitespace around the object is allowed, and unknown keys are skipped whatever their value.
  // Key matching is case-sensitive, so MaxExecutionTime with a negative value is ignored rather
  // than refused.
  const std::vector<Case> cases = {
      {"{}", default_php_settings()},
      {" \n{ }\t\r\n", default_php_settings()},
      {R"({"memoryLimit":"1G","futureOption":{"a":[1,2]},"MaxExecutionTime":-4})", only_memory},
      // a skipped key may repeat; only the seven fields must be unique
      {R"({"note":1,"note":2,"extraExtensions":["redis"]})", with_lists},
  };
  for (const Case& c : cases) {
    auto read = parse_php_settings(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().diagnostic();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(PhpSettings, ReaderRefusesWrongShapes) {
  // Each text breaks one rule: a number outside u32 or not an integer, a value of the wrong JSON
  // type, a known field given twice, text after the object, cut-off or empty input, or a top level
  // that is not an object.
  const std::vector<std::string_view> refused = {
      R"({"maxExecutionTime":-1})",
      R"({"maxExecutionTime":4294967296})",
      R"({"maxExecutionTime":300.0})",
      R"({"maxExecutionTime":"300"})",
      R"({"displayErrors":1})",
      R"({"timezone":null})",
      R"({"disabledExtensions":"curl"})",
      R"({"extraExtensions":["gd",7]})",
      R"({"memoryLimit":"1G","memoryLimit":"2G"})",
      R"({"timezone":"UTC","displayErrors":true,"timezone":"UTC"})",
      R"({} x)",
      R"({}{})",
      R"({"memoryLimit":)",
      "",
      "[]",
      R"("512M")",
  };
  for (std::string_view text : refused) {
    auto read = parse_php_settings(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().kind(), AppError::Kind::InvalidInput) << text;
  }
  // The messages name the repeated field and, for a top level that is not an object, the expected
  // struct.
  auto duplicate = parse_php_settings(R"({"memoryLimit":"1G","memoryLimit":"2G"})");
  EXPECT_NE(duplicate.error().message().find("memoryLimit"), std::string::npos);
  auto not_object = parse_php_settings("[]");
  EXPECT_NE(not_object.error().message().find("struct PhpSettings"), std::string::npos);
  // The reader's texts name the value, what was expected and the field.
  const std::pair<std::string_view, std::string_view> texts[] = {
      {R"({"maxExecutionTime":-1})",
       "invalid value: integer `-1`, expected u32 (field `maxExecutionTime`)"},
      {R"({"maxExecutionTime":"300"})",
       "invalid type: string \"300\", expected u32 (field `maxExecutionTime`)"},
      {R"({"displayErrors":1})",
       "invalid type: integer `1`, expected a boolean (field `displayErrors`)"},
      {R"({"timezone":null})", "invalid type: null, expected a string (field `timezone`)"},
      {R"({"disabledExtensions":"curl"})",
       "invalid type: string \"curl\", expected a sequence (field `disabledExtensions`)"},
      {R"({"extraExtensions":["gd",7]})",
       "invalid type: integer `7`, expected a string (field `extraExtensions`)"},
      {R"({"timezone":"UTC","displayErrors":true,"timezone":"UTC"})", "duplicate field `timezone`"},
      {"[]", "invalid type: sequence, expected struct PhpSettings"},
  };
  // The reason is read from the InvalidInput payload. get gives null for any other kind, and the
  // ASSERT stops the test before that pointer is dereferenced.
  for (const auto& [text, message] : texts) {
    auto read = parse_php_settings(text);
    ASSERT_FALSE(read) << text;
    const auto* reason = read.error().get<err::InvalidInput>();
    ASSERT_NE(reason, nullptr) << text;
    EXPECT_EQ(reason->reason, message) << text;
  }
}

TEST(PhpSettings, ParsedArgumentFollowsTheSameRules) {
  // JsonArg reads an already parsed JSON value with the same defaults: only displayErrors changes,
  // and memoryLimit keeps 512M.
  auto read = JsonArg<PhpSettings>::read(test::parse_json(R"({"displayErrors":false})"));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->display_errors);
  EXPECT_EQ(read->memory_limit, "512M");
  auto wrong = JsonArg<PhpSettings>::read(nlohmann::json("text"));
  ASSERT_FALSE(wrong);
  // A string at the top level fails, and its text contains php_settings_expecting().
  EXPECT_NE(wrong.error().find(php_settings_expecting()), std::string::npos);
}

// Field lookup is exact. A wrong case or the snake_case spelling gives Skip, which is how the
// reader ends up ignoring such keys.
TEST(PhpSettings, FieldNamesAreExact) {
  EXPECT_EQ(php_settings_field("extraExtensions"), PhpSettingsField::ExtraExtensions);
  EXPECT_EQ(php_settings_field("maxExecutionTime"), PhpSettingsField::MaxExecutionTime);
  EXPECT_EQ(php_settings_field("memorylimit"), PhpSettingsField::Skip);
  EXPECT_EQ(php_settings_field("memory_limit"), PhpSettingsField::Skip);
}

TEST(PhpSettings, SizeAndTimezoneRules) {
  // Accepted sizes are -1, or digits followed by exactly one upper-case K, M or G; zero with a
  // unit is allowed.
  for (std::string_view ok : {"-1", "0M", "1G", "64K", "2048M", "512M"}) {
    EXPECT_TRUE(php_size_valid(ok)) << ok;
  }
  // The refused texts cover a lower-case unit, a bare number, a bare unit, other negatives, a plus
  // sign, leading space, a two-letter unit, T, empty text, a fraction, and non-ASCII bytes after
  // the number.
  for (std::string_view bad :
       {"512m", "512", "M", "-2", "+512M", " 512M", "512MB", "512T", "", "1.5G", "512\xC3\x9C"}) {
    EXPECT_FALSE(php_size_valid(bad)) << bad;
  }
  // A 64-byte zone is the longest accepted; at 65 bytes it is refused below.
  const std::string zone64(64, 'a');
  for (std::string_view ok :
       {std::string_view("UTC"), std::string_view("Etc/GMT+3"),
        std::string_view("America/Argentina/Buenos_Aires"), std::string_view(zone64)}) {
    EXPECT_TRUE(php_timezone_valid(ok)) << ok;
  }
  const std::string zone65(65, 'a');
  // The refused zones include empty text, a dot, a space and non-ASCII letters. Slashes, plus
  // signs, underscores, letters and digits pass above.
  for (std::string_view bad :
       {std::string_view(""), std::string_view(zone65), std::string_view("Europe/Is.tanbul"),
        std::string_view("Europe/ X"), std::string_view("Europe/\xC4\xB0stanbul")}) {
    EXPECT_FALSE(php_timezone_valid(bad)) << bad;
  }
}

// The first failing rule decides the message, in the order size, time zone, execution time,
// extension names; nothing else is reported.
TEST(PhpSettings, ValidationNamesTheFirstBrokenRule) {
  // These are the expected texts. Each failing case must give exactly one of them through
  // AppError::invalid_input.
  const std::string size = "boyut 512M, 1G veya -1 biçiminde olmalı";
  const std::string zone = "geçersiz saat dilimi";
  const std::string time = "çalışma süresi 1–3600 saniye olmalı";
  const std::string ext = "geçersiz eklenti adı";
  struct Case {
    const char* name;
    void (*change)(PhpSettings&);
    std::string message;  // empty: accepted
  };
  // Each case changes a default record. The cases that break two rules show which message is
  // reported first.
  const std::vector<Case> cases = {
      {"defaults", [](PhpSettings&) {}, ""},
      {"limits at the edges",
       [](PhpSettings& s) {
         // 3600 is the upper bound of the accepted time range, and 1, in the next case, is the
         // lower bound.
         s.max_execution_time = 3600;
         s.memory_limit = "-1";
         s.display_errors = false;
       },
       ""},
      {"one second", [](PhpSettings& s) { s.max_execution_time = 1; }, ""},
      {"usual extension names",
       [](PhpSettings& s) {
         s.disabled_extensions = {"pdo_mysql"};
         // 32 bytes is the longest accepted extension name; 33 is refused at the end of the table.
         s.extra_extensions = {"sqlite3", std::string(32, 'x')};
       },
       ""},
      {"memory limit", [](PhpSettings& s) { s.memory_limit = "512m"; }, size},
      {"upload size", [](PhpSettings& s) { s.upload_max_filesize = "512MB"; }, size},
      {"size before time zone",
       [](PhpSettings& s) {
         // Both size and zone are broken here, and the size message is the one reported.
         s.memory_limit = "512";
         s.timezone = "Europe/ X";
       },
       size},
      {"time zone", [](PhpSettings& s) { s.timezone = ""; }, zone},
      {"time zone before time",
       [](PhpSettings& s) {
         s.timezone = "a.b";
         // A zero time is also broken here, but the time zone rule is checked before it.
         s.max_execution_time = 0;
       },
       zone},
      {"no time", [](PhpSettings& s) { s.max_execution_time = 0; }, time},
      {"too long", [](PhpSettings& s) { s.max_execution_time = 3601; }, time},
      {"time before extensions",
       [](PhpSettings& s) {
         s.max_execution_time = 4000;
         // The upper-case extra name also breaks the name rule, but the time rule is checked
         // first.
         s.extra_extensions = {"X"};
       },
       time},
      {"upper case", [](PhpSettings& s) { s.disabled_extensions = {"Curl"}; }, ext},
      {"minus sign", [](PhpSettings& s) { s.extra_extensions = {"pdo-mysql"}; }, ext},
      {"empty name",
       [](PhpSettings& s) {
         // One empty name makes the whole list fail, even next to a valid one.
         s.extra_extensions = {"curl", ""};
       },
       ext},
      {"33 bytes", [](PhpSettings& s) { s.disabled_extensions = {std::string(33, 'a')}; }, ext},
  };
  for (const Case& c : cases) {
    PhpSettings settings = default_php_settings();
    c.change(settings);
    // The diagnostic is streamed only when the expectation fails, so error() is not read on
    // success.
    const Status valid = validate_php_settings(settings);
    if (c.message.empty()) {
      EXPECT_TRUE(valid) << c.name << ": " << valid.error().diagnostic();
    } else {
      ASSERT_FALSE(valid) << c.name;
      // The whole error is compared, so its kind and its text must both match.
      EXPECT_EQ(valid.error(), AppError::invalid_input(c.message)) << c.name;
    }
  }
}

}  // namespace
}  // namespace velnar
