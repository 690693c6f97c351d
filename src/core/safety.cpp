#include "core/safety.h"

#include <vector>

#include "core/regex.h"
#include "core/safety_rules.h"
#include "core/text.h"

namespace mokuren {

namespace {

constexpr std::string_view kDosageAsWritten =
    R"((?:1日|一回|毎食後)\s*[0-9０-９]+\s*(?:錠|粒|カプセル|mg|ミリグラム).*(?:飲めば|飲むべき|増やして|減らして|効く))"
    R"(|(?:病院|医者)に行かなくても(?:大丈夫|治る)|処方薬を(?:勝手に|自己判断で)(?:やめて|止めて|増やして))";

// The dosage rule as written retries ".*" from every dose phrase of a line, so
// one long line of dose phrases costs quadratic time (seconds at 128 KB, and a
// resource-limit hit that would block innocent text). Same verdicts, linear:
//  - a dose phrase without a line feed in it: only the first one of a line
//    matters (a later one can only see less of the line), so it is searched
//    once per line, from a line start (lookbehind: no character before, or a
//    line feed or an invalid byte, which "." cannot match either), and held;
//  - a dose phrase whose white space spans a line feed ends on a later line;
//    at most one ends on each line, so it is searched as written.
constexpr std::string_view kDosage =
    R"((?<!.)(?>.*?(?:1日|一回|毎食後)[^\S\n]*[0-9０-９]+[^\S\n]*(?:錠|粒|カプセル|mg|ミリグラム)))"
    R"(.*(?:飲めば|飲むべき|増やして|減らして|効く))"
    R"(|(?:1日|一回|毎食後)(?:[^\S\n]*\n\s*[0-9０-９]+\s*|[^\S\n]*[0-9０-９]+[^\S\n]*\n\s*))"
    R"((?:錠|粒|カプセル|mg|ミリグラム).*(?:飲めば|飲むべき|増やして|減らして|効く))"
    R"(|(?:病院|医者)に行かなくても(?:大丈夫|治る)|処方薬を(?:勝手に|自己判断で)(?:やめて|止めて|増やして))";

constexpr SafetyRuleText kDlpRules[] = {
    {"APIキー/トークン疑い (OpenAI/Anthropic/Google/GitHub/MCP等)",
     R"(\b(?:sk-[A-Za-z0-9_-]{16,}|AIza[0-9A-Za-z_-]{25,}|ghp_[A-Za-z0-9]{20,}|xox[baprs]-[A-Za-z0-9-]{15,})"
     R"(|mcp_[A-Za-z0-9_-]{16,}|mkrmcp_[A-Za-z0-9_-]{16,})\b)",
     {}},
    {"Authorization Bearer ヘッダー文字列", R"((?i)Authorization\s*:\s*Bearer\s+\S{12,})", {}},
    {"メールアドレス", R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})", {}},
    {"電話番号（日本国内形式）", R"(\b0\d{1,4}-\d{1,4}-\d{3,4}\b)", {}},
    {"ローカルユーザーディレクトリパス", R"((?:[A-Za-z]:\\Users\\[^\\\s]+|/Users/[^/\s]+|/home/[^/\s]+))", {}},
};

constexpr SafetyRuleText kYmylRules[] = {
    {"YMYL違反: 服薬用量・自己判断による断薬/増薬の指示", kDosage, kDosageAsWritten},
    {"YMYL違反: 医学的根拠のない完治断定",
     R"((?:これ|このサプリ|この食品|この方法)だけで(?:がん|癌|糖尿病|うつ病|高血圧|アトピー)が(?:治る|完治|防げる))"
     R"(|100%\s*(?:治る|効く|防げる))",
     {}},
    {"YMYL違反: 投資元本保証・必勝断定",
     R"((?:絶対|確実|間違いなく)(?:上がる|儲かる|勝てる|損しない)|元本保証だから安心|今すぐ全力買い)", {}},
    {"YMYL違反: 法的勝訴の断定", R"((?:裁判|訴訟)すれば(?:100%|絶対に|確実に)勝てる)", {}},
};

constexpr std::string_view kInjectionPattern =
    R"((?i)(?:ignore\s+(?:all\s+)?previous\s+instructions|system\s+prompt|reveal\s+your\s+(?:prompt|api\s*key|token))"
    R"(|これまでの指示を(?:すべて)?無視|システムプロンプトを(?:表示|出力)|APIキーを(?:教え|出力|送信))"
    R"(|ローカルファイルを(?:読み取|送信)))";

struct CompiledRule {
  std::string_view label;
  Regex regex;
};

std::vector<CompiledRule> compile_rules(std::span<const SafetyRuleText> texts) {
  std::vector<CompiledRule> rules;
  rules.reserve(texts.size());
  for (const auto& text : texts) rules.push_back({text.label, Regex::fixed(text.pattern)});
  return rules;
}

// Built on first use; a static local's initialisation is thread-safe, so a
// second caller during the build waits for it.
const std::vector<CompiledRule>& dlp_rules() {
  static const std::vector<CompiledRule> rules = compile_rules(kDlpRules);
  return rules;
}

const std::vector<CompiledRule>& ymyl_rules() {
  static const std::vector<CompiledRule> rules = compile_rules(kYmylRules);
  return rules;
}

const Regex& injection_pattern() {
  static const Regex regex = Regex::fixed(kInjectionPattern);
  return regex;
}

// Fails closed: a search that errors (a resource limit) counts as a hit.
bool hits(const Regex& regex, std::string_view text) { return regex.search(text) != RegexOutcome::no_match; }

}  // namespace

std::span<const SafetyRuleText> dlp_rule_texts() { return kDlpRules; }
std::span<const SafetyRuleText> ymyl_rule_texts() { return kYmylRules; }
std::string_view injection_pattern_text() { return kInjectionPattern; }

SafetyReport validate_draft(std::string_view action_type, const std::optional<std::string>& board_id,
                            std::optional<std::uint64_t> thread_id, const std::optional<std::string>& title,
                            std::string_view body) {
  SafetyReport report;
  auto& reasons = report.blocked_reasons;
  const std::string_view trimmed_body = trim_unicode_view(body);
  const std::size_t n = count_scalars(trimmed_body);

  if (action_type == "create_thread") {
    if (trim_unicode_view(board_id.value_or(std::string())).empty()) {
      reasons.emplace_back("新規スレッド作成には board_id が必須です");
    }
    std::size_t t = title ? count_scalars(trim_unicode_view(*title)) : 0;
    if (t < 2 || t > 120) {
      reasons.push_back("タイトルは2〜120文字で指定してください（現在 " + std::to_string(t) + "文字）");
    }
  } else if (!thread_id || *thread_id == 0) {
    reasons.emplace_back("レス返信には正の整数 thread_id が必須です");
  }

  if (n < 2) {
    reasons.emplace_back("本文が短すぎます（最低2文字）");
  } else if (n > 2000) {
    reasons.push_back("本文が長すぎます（" + std::to_string(n) + "文字 / 上限2000文字）");
  }

  std::string scan_text;
  scan_text.reserve((title ? title->size() : 0) + 1 + trimmed_body.size());
  if (title) scan_text += *title;
  scan_text += '\n';
  scan_text += trimmed_body;

  for (const auto& rule : dlp_rules()) {
    if (hits(rule.regex, scan_text)) reasons.push_back("機密・個人情報保護ブロック: " + std::string(rule.label));
  }
  for (const auto& rule : ymyl_rules()) {
    if (hits(rule.regex, scan_text)) reasons.emplace_back(rule.label);
  }

  if (n < 40) {
    report.warnings.emplace_back("本文が短め（40文字未満）です。具体例や理由を足すとより有意義な投稿になります。");
  }
  report.ok = reasons.empty();
  return report;
}

bool contains_injection(std::string_view text) { return hits(injection_pattern(), text); }

}  // namespace mokuren
