/*
 * Exercises parse_json, which reads exactly one JSON text into a shared value and refuses nesting
 * deeper than kJsonMaxDepth containers open at once. It records each repeated object key with the
 * path of its object and keeps the key's last value. member() hands out one top-level member,
 * pointing at the same stored value and carrying only the repeats found inside it. dump_json
 * writes compact or indented text and replaces invalid UTF-8 instead of failing.
 */
#include "platform/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velnar::platform {
namespace {

using nlohmann::json;

// nested_arrays(3) gives "[[[]]]": three arrays open at once at the innermost point.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// nested_objects(2) gives {"a":{"a":1}}, so depth counts the objects and not the number 1.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += R"({"a":)";
  text += "1";
  return text + std::string(depth, '}');
}

TEST(StrictParse, NestingUpToTheBoundReadsAndOneMoreIsRefused) {
  struct Case {
    std::string what;
    std::string text;
    bool read;
  };
  // The mixed case puts kJsonMaxDepth arrays inside one object, which makes it one level too deep.
  // The cases of ten thousand levels, closed or never closed, must also stop with the depth error.
  const std::vector<Case> cases = {
      {"arrays at the bound", nested_arrays(kJsonMaxDepth), true},
      {"arrays one deeper", nested_arrays(kJsonMaxDepth + 1), false},
      {"objects at the bound", nested_objects(kJsonMaxDepth), true},
      {"objects one deeper", nested_objects(kJsonMaxDepth + 1), false},
      {"mixed one deeper", "{\"x\":" + nested_arrays(kJsonMaxDepth) + "}", false},
      // Without the bound these would take the stack of a recursive copy or comparison.
      {"ten thousand arrays", nested_arrays(10'000), false},
      {"ten thousand objects", nested_objects(10'000), false},
      {"ten thousand open arrays, never closed", std::string(10'000, '['), false},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.read) << c.what;
    if (!parsed) {
      EXPECT_EQ(parsed.error(), "nested deeper than 64 levels") << c.what;
    }
  }
  // Depth is counted in containers open at once, not in containers in all.
  const std::string wide = fmt::format("[{0},{0}]", nested_arrays(kJsonMaxDepth - 1));
  // Each of the two siblings reaches kJsonMaxDepth - 1, and the outer array adds one, so the
  // deepest point is exactly kJsonMaxDepth even though far more containers exist in all.
  EXPECT_TRUE(parse_json(wide));
  // Levels of an envelope around the value that counts are not counted.
  EXPECT_TRUE(parse_json(nested_arrays(kJsonMaxDepth + 1), 1));
  // With one envelope level, kJsonMaxDepth + 1 arrays still read and one more is refused.
  EXPECT_FALSE(parse_json(nested_arrays(kJsonMaxDepth + 2), 1));
}

TEST(StrictParse, ReadsTheValueAndRefusesWhatIsNotOneJsonText) {
  const auto parsed = parse_json(R"( {"a":[1,-2,2.5,"x",true,null],"b":{}} )");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed->value, json({{"a", {1, -2, 2.5, "x", true, nullptr}}, {"b", json::object()}}));
  EXPECT_TRUE(parsed->repeated.empty());

  // These are refused in turn: empty text, trailing text, two values, a cut-off object, a trailing
  // comma and an invalid byte inside a string.
  for (std::string_view bad : {"", "{} x", "{}{}", R"({"a":)", "[1,]", "\"\xff\""}) {
    const auto refused = parse_json(bad);
    ASSERT_FALSE(refused) << bad;
    // The parser's own text, as the callers pass it on.
    EXPECT_TRUE(refused.error().starts_with("[json.exception.parse_error.")) << refused.error();
  }
}

TEST(StrictParse, NotesEveryRepeatedKeyWithItsPlaceAndKeepsTheLastValue) {
  struct Case {
    std::string text;
    std::vector<RepeatedKey> repeated;
  };
  // A path lists object keys and array indexes as strings from the root to the object holding the
  // repeat: "1" is the second element of list. A key repeated twice more is noted once per extra
  // occurrence.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":2})", {}},
      {R"({"id":1,"id":2})", {{{}, "id"}}},
      {R"({"s":{"a":1,"b":2,"a":3,"b":4,"a":5}})", {{{"s"}, "a"}, {{"s"}, "b"}, {{"s"}, "a"}}},
      {R"({"r":{"list":[{"x":1},{"x":2,"y":0,"x":3}]}})", {{{"r", "list", "1"}, "x"}}},
      // Equal keys in different objects are no repeat.
      {R"({"a":{"k":1},"b":{"k":1},"k":{"k":{}}})", {}},
      {R"([{"k":1,"k":2},[{"k":1,"k":2}]])", {{{"0"}, "k"}, {{"1", "0"}, "k"}}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->repeated, c.repeated) << c.text;
  }
  // When the last value of a repeated key is an object, that object replaces the earlier number.
  EXPECT_EQ(*parse_json(R"({"id":1,"id":{"x":2}})")->value, json({{"id", {{"x", 2}}}}));
}

TEST(StrictParse, AMemberSharesTheValueAndCarriesTheRepeatsInsideIt) {
  const auto parsed =
      parse_json(R"({"cmd":"c","args":{"r":{"k":1,"k":2},"id":1,"id":2},"cmd":"d"})");
  ASSERT_TRUE(parsed);
  const auto args = parsed->member("args");
  ASSERT_TRUE(args);
  // The member points at the node inside the parsed value, so both share one value with no copy.
  EXPECT_EQ(args->value.get(), &parsed->value->at("args"));
  // The paths start at args: the repeat inside r keeps ["r"], the repeated id has an empty path,
  // and the repeated cmd outside args is left out.
  EXPECT_EQ(args->repeated, (std::vector<RepeatedKey>{{{"r"}, "k"}, {{}, "id"}}));
  EXPECT_FALSE(parsed->member("none"));
  // member looks only at object keys, so an array index is never a member.
  EXPECT_FALSE(parse_json("[1]")->member("0"));
}

TEST(JsonDump, CompactOrIndentedAndNeverFailsOnBadText) {
  const json value = {{"a", {1, 2}}, {"b", "\xff"}};
  // The invalid byte \xff is written as the three UTF-8 bytes of the replacement character instead
  // of throwing.
  EXPECT_EQ(dump_json(value), "{\"a\":[1,2],\"b\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(dump_json(json({{"a", 1}}), 2), "{\n  \"a\": 1\n}");
  // ordered_json keeps the order of insertion, so z comes before a.
  EXPECT_EQ(dump_json(nlohmann::ordered_json({{"z", 1}, {"a", 2}})), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace velnar::platform
