#include "shell/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(JsonReaderTest, ReadsValidTextsAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"a":[1,-2.5e3,0,true,false,null,"x"],"b":{}})", true},
      {" \t\r\n[] ", true},
      {R"("\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t")", true},
      {"\"caf\xc3\xa9\"", true},
      {"", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1,\"a\":2}", false}, // a duplicate name could mean either
      {"[01]", false},
      {"[+1]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[1e]", false},
      {"[Infinity]", false},
      {"[NaN]", false},
      {"[1e999]", false},
      {"[tru]", false},
      {"\"\\ud83d\"", false}, // a lone high surrogate
      {"\"\\ude00\"", false}, // a lone low surrogate
      {"\"\\x41\"", false},
      {"\"a\tb\"", false},         // a raw control character
      {"\"\xc3\"", false},         // cut UTF-8
      {"\"\xc0\xaf\"", false},     // overlong
      {"\"\xed\xa0\x80\"", false}, // an encoded surrogate
      {"\"abc", false},
      {"[1] [2]", false},
      {"{\"a\":1}x", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ReadJson(c.text).has_value(), c.valid) << c.text;
  const auto value = ReadJson(R"({"s":"\u00e9\ud83d\ude00","n":-2.5e3})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->StringMember("s"), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(value->Member("n")->Number, -2500);
  EXPECT_EQ(value->StringMember("n"), nullptr);
  EXPECT_EQ(value->Member("missing"), nullptr);
}

TEST(JsonReaderTest, LimitsBoundDepthSizeAndCount) {
  const TJsonLimits limits{100, 3, 10};
  EXPECT_TRUE(ReadJson("[[[1]]]", limits));
  EXPECT_FALSE(ReadJson("[[[[1]]]]", limits));
  EXPECT_TRUE(ReadJson("[" + std::string(98, ' ') + "]", limits)); // 100 bytes is the most
  EXPECT_FALSE(ReadJson("[" + std::string(99, ' ') + "]", limits));
  EXPECT_TRUE(ReadJson("[1,2,3,4,5,6,7,8,9]", limits));
  EXPECT_FALSE(ReadJson("[1,2,3,4,5,6,7,8,9,10]", limits));
  // Deep nesting far past the default limit is refused without recursing that deep.
  EXPECT_FALSE(ReadJson(std::string(60000, '[') + std::string(60000, ']')));
}

TEST(JsonReaderTest, QuotingAlwaysGivesJsonThatReadsBack) {
  for (const std::string &text : {std::string("plain"), std::string("quote \" back \\ slash"),
                                  std::string("tab\tnul\0del\x7f", 12), std::string("caf\xc3\xa9")}) {
    const auto back = ReadJson(JsonQuote(text));
    ASSERT_TRUE(back) << JsonQuote(text);
    EXPECT_EQ(back->String, text);
  }
  // Bytes that are no UTF-8 become U+FFFD, so the answer stays valid for the browser.
  EXPECT_EQ(JsonQuote("a\xff\xc3"), "\"a\\ufffd\\ufffd\"");
}

} // namespace
} // namespace velmora
