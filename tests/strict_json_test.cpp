#include <gtest/gtest.h>

#include <cmath>

#include "core/strict_json.h"

namespace mokuren {
namespace {

using nlohmann::json;

TEST(StrictJson, NumbersKeepTheirWrittenForm) {
  struct Case {
    const char* text;
    json::value_t type;
    double value;
  };
  const Case cases[] = {
      {"0", json::value_t::number_unsigned, 0},
      {"18446744073709551615", json::value_t::number_unsigned, 18446744073709551615.0},
      {"18446744073709551616", json::value_t::number_float, 18446744073709551616.0},
      {"-0", json::value_t::number_integer, 0},
      {"-9223372036854775808", json::value_t::number_integer, -9223372036854775808.0},
      {"-9223372036854775809", json::value_t::number_float, -9223372036854775809.0},
      {"1.0", json::value_t::number_float, 1.0},
      {"1e2", json::value_t::number_float, 100.0},
      {"2E-1", json::value_t::number_float, 0.2},
      {"1e400", json::value_t::number_float, INFINITY},
      {"-1e400", json::value_t::number_float, -INFINITY},
      {"123456789e99999999999999999999", json::value_t::number_float, INFINITY},
      {"1e-400", json::value_t::number_float, 0.0},
      {"0.000e999999", json::value_t::number_float, 0.0},
  };
  for (const auto& c : cases) {
    auto r = parse_strict_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->type(), c.type) << c.text;
    EXPECT_EQ(r->get<double>(), c.value) << c.text;
  }
  for (const char* bad : {"01", "+1", "1.", ".5", "1e", "1e+", "-", "0x10", "NaN", "Infinity", "1.5.2"}) {
    EXPECT_FALSE(parse_strict_json(bad).ok()) << bad;
  }
}

TEST(StrictJson, StructureAndStrings) {
  auto r = parse_strict_json(R"( {"a": [1, "x", true, false, null, {}], "b": "\u65e5\ud83d\ude00"} )");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"a":[1,"x",true,false,null,{}],"b":"日😀"})");
  for (const char* bad : {"{\"a\":1,\"a\":1}", "[1,]", "{,}", "{\"a\"}", "{\"a\":1", "[", "\"\\x\"", "\"\\u12\"",
                          "\"\\udc00\"", "\"\\ud800x\"", "tru", "nul", "\xEF\xBB\xBF[]", "[] []", "\"a\xff\""}) {
    EXPECT_FALSE(parse_strict_json(bad).ok()) << bad;
  }
}

TEST(StrictJson, DeepNestingIsAnErrorNotACrash) {
  const std::string ok = std::string(kStrictJsonMaxDepth, '[') + std::string(kStrictJsonMaxDepth, ']');
  EXPECT_TRUE(parse_strict_json(ok).ok());
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(parse_strict_json(deep).ok());
}

}  // namespace
}  // namespace mokuren
