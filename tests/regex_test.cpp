#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/regex.h"

namespace mokuren {
namespace {

TEST(Regex, UnicodeSemantics) {
  struct Case {
    const char* pattern;
    std::string subject;
    RegexOutcome expected;
  };
  const Case cases[] = {
      {R"(\d{3})", "１２３", RegexOutcome::match},            // full-width digits are \d
      {R"(\d)", "٣", RegexOutcome::match},                    // so are Arabic-Indic ones
      {R"(\s)", "\u3000", RegexOutcome::match},               // ideographic space is \s
      {R"(\bkey\b)", "日本key", RegexOutcome::no_match},      // kanji is a word character
      {R"(\bkey\b)", "日本、key", RegexOutcome::match},       // full-width comma is not
      {R"(\b0\d\b)", "電話０3", RegexOutcome::no_match},
      {R"(\w+)", "ひらがな", RegexOutcome::match},
      {R"((?i)kelvin)", "\u212Aelvin", RegexOutcome::match},   // KELVIN SIGN folds to k
      {R"(KELVIN)", "kelvin", RegexOutcome::no_match},        // case-sensitive by default
      {R"(a.b)", "a\nb", RegexOutcome::no_match},             // . stops at a line feed
      {R"(a.b)", "a\rb", RegexOutcome::match},                // LF is the only newline
      {R"((?s)a.b)", "a\nb", RegexOutcome::match},
      {R"(^b)", "a\nb", RegexOutcome::no_match},
      {R"((?m)^b)", "a\nb", RegexOutcome::match},
      {R"((?m)^b)", "a\rb", RegexOutcome::no_match},
      {R"(a\s+b)", "a \n\t b", RegexOutcome::match},
      {R"(.)", "", RegexOutcome::no_match},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(re->search(c.subject), c.expected) << c.pattern << " on " << c.subject;
  }
}

TEST(Regex, FirstMatchGivesGroupsAndOffsets) {
  auto re = Regex::fixed(R"((?m)(?:Title|タイトル)[:：]\s*(.+)$)");
  std::string text = "x\nタイトル：春の話\r\nmore";
  auto found = re.first(text);
  ASSERT_TRUE(found.found());
  EXPECT_EQ(found.match.size(), 2u);
  // $ stands before the LF only, so the CR stays in the group.
  EXPECT_EQ(found.match[1], "春の話\r");
  EXPECT_EQ(found.match.begin(0), 2u);

  auto optional_group = Regex::fixed(R"((a)|(b))");
  auto b = optional_group.first("xb");
  ASSERT_TRUE(b.found());
  EXPECT_FALSE(b.match.has(1));
  EXPECT_EQ(b.match[1], "");
  EXPECT_TRUE(b.match.has(2));
  EXPECT_FALSE(b.match.has(7));
  EXPECT_EQ(optional_group.capture_count(), 2u);
}

TEST(Regex, IteratesNonOverlappingMatches) {
  std::vector<RegexMatch> all;
  auto re = Regex::fixed(R"((?s)<p>(.*?)</p>)");
  std::string text = "<p>one</p>\n<p>二\nつ</p><p>open";
  EXPECT_EQ(re.find_all(text, all), RegexOutcome::match);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0][1], "one");
  EXPECT_EQ(all[1][1], "二\nつ");

  // Empty matches advance by whole characters and do not hide later ones.
  std::vector<std::string> pieces;
  auto empty_ok = Regex::fixed("x*");
  EXPECT_EQ(empty_ok.for_each("あxxい", [&](const RegexMatch& m) {
    pieces.emplace_back(m[0]);
    return true;
  }), RegexOutcome::match);
  EXPECT_EQ(pieces, (std::vector<std::string>{"", "xx", "", ""}));

  int seen = 0;
  EXPECT_EQ(Regex::fixed("a").for_each("aaaa", [&](const RegexMatch&) { return ++seen < 2; }),
            RegexOutcome::match);
  EXPECT_EQ(seen, 2);
  all.clear();
  EXPECT_EQ(Regex::fixed("z").find_all("aaa", all), RegexOutcome::no_match);
  EXPECT_TRUE(all.empty());
}

TEST(Regex, InvalidUtf8IsSearchedNotSkipped) {
  std::string text = "ab\xff\xfe sk-123\x80 mail@example.com \xc3";
  EXPECT_EQ(Regex::fixed("mail@example\\.com").search(text), RegexOutcome::match);
  EXPECT_EQ(Regex::fixed("sk-\\d+").search(text), RegexOutcome::match);
  EXPECT_EQ(Regex::fixed("zzz").search(text), RegexOutcome::no_match);
  // Invalid bytes match nothing, not even ".".
  EXPECT_EQ(Regex::fixed("b.\\xfe").search(text), RegexOutcome::no_match);
  std::vector<RegexMatch> all;
  EXPECT_EQ(Regex::fixed("[a-z]+").find_all(text, all), RegexOutcome::match);
  std::vector<std::string> words;
  for (const auto& m : all) words.emplace_back(m[0]);
  EXPECT_EQ(words, (std::vector<std::string>{"ab", "sk", "mail", "example", "com"}));
}

TEST(Regex, ResourceLimitIsAnErrorNotANoMatch) {
  // Catastrophic backtracking; the "b" at the end defeats the engine's
  // required-character shortcut.
  std::string subject = std::string(40, 'a') + "cb";
  for (bool jit : {true, false}) {
    RegexLimits limits;
    limits.match_limit = 1000;
    limits.jit = jit;
    auto re = Regex::fixed("(a+)+b", limits);
    auto found = re.first(subject);
    EXPECT_EQ(found.outcome, RegexOutcome::error) << "jit " << jit;
    EXPECT_EQ(re.search(subject), RegexOutcome::error);
    EXPECT_FALSE(regex_error_message(found.error_code).empty());
    std::vector<RegexMatch> all;
    EXPECT_EQ(re.find_all("ab " + subject, all), RegexOutcome::error);
    EXPECT_EQ(all.size(), 1u);  // the match before the failure was delivered
  }
  // A start beyond the text is an error too.
  EXPECT_EQ(Regex::fixed("a").search("abc", 9), RegexOutcome::error);
}

TEST(Regex, CompileErrorsAreReported) {
  auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("位置 9"), std::string::npos) << bad.error();
}

TEST(Regex, EscapeMatchesLiterally) {
  const std::string texts[] = {"a.b", "post_num", "x(y)*+?[z]{2}|^$\\", "日本語 #-", std::string("nul\0x", 5)};
  for (const auto& text : texts) {
    auto re = Regex::compile("^" + regex_escape(text) + "$");
    ASSERT_TRUE(re.ok()) << text << ": " << re.error();
    EXPECT_EQ(re->search(text), RegexOutcome::match) << text;
    EXPECT_EQ(re->search(text + "!"), RegexOutcome::no_match) << text;
  }
  EXPECT_EQ(Regex::fixed(regex_escape("a.b")).search("axb"), RegexOutcome::no_match);
}

TEST(Regex, SharedPatternAcrossThreads) {
  const Regex re = Regex::fixed(R"((\w+)@(\w+)\.com)");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::string user = "user" + std::to_string(t);
      std::string text = std::string(1000, ' ') + user + "@host.com";
      for (int i = 0; i < 500; ++i) {
        auto found = re.first(text);
        if (!found.found() || found.match[1] != user) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace mokuren
