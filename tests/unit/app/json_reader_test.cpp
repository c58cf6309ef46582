#include "app/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/json_text.hpp"

namespace velnar {

enum class Tone : std::uint8_t { Low, High, Off };
template <>
struct EnumTexts<Tone> {
  static constexpr EnumText<Tone> values[] = {
      {"low", Tone::Low}, {"high", Tone::High}, {"off", Tone::Off}};
};

namespace {

using nlohmann::json;

TEST(EnumTexts, OneTableReadsAndWritesEveryValue) {
  for (const auto& entry : EnumTexts<Tone>::values) {
    EXPECT_EQ(enum_from_text<Tone>(enum_text(entry.value)), entry.value) << entry.text;
    EXPECT_EQ(JsonArg<Tone>::read(json(enum_text(entry.value))), entry.value) << entry.text;
  }
  static_assert(enum_text(Tone::High) == "high");
  static_assert(!enum_from_text<Tone>("High").has_value());  // byte for byte
  EXPECT_EQ(JsonArg<Tone>::read(json("loud")).error(),
            "unknown variant `loud`, expected one of `low`, `high`, `off`");
  EXPECT_EQ(JsonArg<Tone>::read(json(1)).error(),
            "invalid type: integer `1`, expected one of `low`, `high`, `off`");
}

struct Request {
  std::string root;
  std::optional<std::string> name;
  bool https = false;
};
constexpr std::string_view kRequestFields[] = {"root", "name", "https"};

ArgResult<Request> read_request(const json& value) {
  const auto record = TRY_READ(RecordReader::open(value, "Request", kRequestFields));
  Request r;
  r.root = TRY_READ(record.field<std::string>("root"));
  r.name = TRY_READ(record.optional_field<std::string>("name"));
  r.https = TRY_READ(record.field<bool>("https"));
  return r;
}

TEST(RecordReader, AnObjectOrAnArrayInFieldOrderReadsTheSameRecord) {
  for (std::string_view text :
       {R"({"https":true,"root":"/w","name":"blog","x":[1]})", R"(["/w","blog",true])"}) {
    const auto read = read_request(test::parse_json(text));
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(read->root, "/w");
    EXPECT_EQ(read->name, "blog");
    EXPECT_TRUE(read->https);
  }
  const auto without_name = read_request(test::parse_json(R"(["/w",null,false])"));
  ASSERT_TRUE(without_name);
  EXPECT_EQ(without_name->name, std::nullopt);
}

TEST(RecordReader, ErrorsNameTheFieldOrTheShape) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"root":"/w"})", "missing field `https`"},
      {R"({"root":"/w","https":"yes"})",
       "field `https`: invalid type: string \"yes\", expected a boolean"},
      {R"({"root":"/w","name":5,"https":true})",
       "field `name`: invalid type: integer `5`, expected a string"},
      {R"("/w")", "invalid type: string \"/w\", expected struct Request"},
      {"null", "invalid type: null, expected struct Request"},
      {R"(["/w"])", "invalid length 1, expected struct Request with 3 elements"},
      {R"(["/w",null])", "invalid length 2, expected struct Request with 3 elements"},
      {R"(["/w",null,true,1])", "invalid length 4, expected fewer elements in array"},
      {R"([1,null,true])", "field `root`: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    const auto read = read_request(test::parse_json(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  // A record read only as an object names an array as a sequence it cannot take.
  EXPECT_EQ(RecordReader::open(json::array(), "Request").error(),
            "invalid type: sequence, expected struct Request");
}

TEST(RecordReader, DefaultedFieldsAndTheFieldNamedAfterTheError) {
  const json value = test::parse_json(R"({"limit":null,"tags":["a",7]})");
  const auto record = RecordReader::open(value, "Options", RecordReader::FieldNote::After);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->field_or<std::uint32_t>("size", 9), 9u);  // absent: the default
  EXPECT_EQ(record->field_or<std::uint32_t>("limit", 9).error(),
            "invalid type: null, expected u32 (field `limit`)");  // null is a value
  EXPECT_EQ(record->field_or<std::vector<std::string>>("tags", {}).error(),
            "invalid type: integer `7`, expected a string (field `tags`)");
}

}  // namespace
}  // namespace velnar
