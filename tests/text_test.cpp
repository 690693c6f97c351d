#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text.h"

namespace mokuren {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\u3000本文\u3000", "本文"},
      {"\u00a0\u2003x\u205f", "x"},
      {"\u200bx", "\u200bx"},  // zero-width space is not White_Space
      {"\u3000\u3000", ""},
      {"\t\r\n x\x0b\x0c", "x"},
      {"\u0085x\u2028", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank("\u3000 \t"));
  EXPECT_FALSE(is_blank("\u3000a"));
}

TEST(Text, LengthsCountScalarValues) {
  EXPECT_EQ(count_scalars("abc"), 3u);
  EXPECT_EQ(count_scalars("日本語"), 3u);
  EXPECT_EQ(count_scalars("😀a"), 2u);
  EXPECT_EQ(take_scalars("日本語テキスト", 3), "日本語");
  EXPECT_EQ(take_scalars("ab", 5), "ab");
}

TEST(Text, Utf8ValidationAndRepair) {
  EXPECT_TRUE(is_valid_utf8("日本"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  // One U+FFFD for each longest start of a well-formed sequence, else per byte.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"a\xffz", "a\uFFFDz"},
           {"\xe6\x97", "\uFFFD"},                   // truncated at the end
           {"\xe6\x97z", "\uFFFDz"},                 // truncated before ASCII
           {"\xe6\x97\xe6\x97\xa5", "\uFFFD日"},      // truncated before a whole one
           {"\xf0\x9f\x98", "\uFFFD"},               // three of four
           {"\xc0\xaf", "\uFFFD\uFFFD"},              // overlong lead: each byte
           {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"},     // overlong second byte
           {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},     // surrogate
           {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
           {"\x80\xbf", "\uFFFD\uFFFD"},              // lone continuations
       }) {
    EXPECT_EQ(to_valid_utf8(in), out) << testing::PrintToString(in);
  }
}

TEST(Text, SplitLinesLikeTheService) {
  auto lines = split_lines("a\r\nb\n\nc\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c");
  EXPECT_TRUE(split_lines("").empty());
}

}  // namespace
}  // namespace mokuren
