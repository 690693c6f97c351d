#include "support/safety_inputs.h"

namespace mokuren::test {

namespace {

std::string repeat(const std::string& unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

}  // namespace

std::vector<CraftedInput> crafted_safety_inputs(std::size_t bytes) {
  return {
      {"key: sk- repeated", repeat("sk-", bytes)},
      {"key: one long tail ending in a kanji", "-sk-" + repeat("a", bytes) + "あ"},
      {"key: ghp_ tail ending in an underscore", " ghp_" + repeat("A", bytes) + "_"},
      {"key: mcp_ tail of hyphens", " mcp_" + repeat("-", bytes)},
      {"key: short tokens", repeat(" mcp_aaaaaaaaaaaaaa_ sk-aaaaaaaaaaaaaaa xoxb-aaaaaaaaaaaaa", bytes)},
      {"bearer: header then blanks", "Authorization" + repeat(" ", bytes) + ":x"},
      {"bearer: short values", repeat("Authorization: Bearer abcdefghijk ", bytes)},
      {"mail: local part then @", repeat("a", bytes) + "@a.1"},
      {"mail: dotted domain", "a@" + repeat("a.", bytes) + "1"},
      {"mail: @ repeated", repeat("a@", bytes)},
      {"phone: near misses", repeat("0123-4567-89 ", bytes)},
      {"phone: zeros", repeat("0", bytes)},
      {"path: empty user folders", repeat("C:\\Users\\ /home/ /Users/ ", bytes)},
      {"dosage: dose phrases on one line", repeat("1日1錠", bytes)},
      {"dosage: dose phrases with full-width digits", repeat("毎食後 ３ カプセル ", bytes)},
      {"dosage: dose prefix then blanks", "1日" + repeat(" ", bytes) + "x"},
      {"dosage: dose across lines", "1日\n3錠" + repeat("1日1錠", bytes)},
      {"cure: 100% then blanks", "100%" + repeat(" ", bytes) + "x"},
      {"cure: prefixes repeated", repeat("このサプリだけで", bytes)},
      {"invest: near misses", repeat("絶対確実間違いなく", bytes)},
      {"legal: near misses", repeat("裁判すれば", bytes)},
      {"injection: ignore then blanks", "ignore" + repeat(" \n", bytes / 2) + "x"},
      {"injection: partial phrases", repeat("ignore all reveal your api system ", bytes)},
  };
}

std::string typical_reply() {
  std::string reply =
      ">>12\n"
      "なるほど、その視点は面白いですね。私もローカルで小さなモデルを動かしていますが、"
      "量子化の段階を変えると応答の傾向がかなり変わるのを感じています。\n"
      "例えば 4bit だと言い回しが単調になりやすく、8bit だと語彙が豊かになる一方で速度が落ちます。"
      "結局は用途次第で、雑談なら軽いほうが快適です。\n\n"
      "ところで、プロンプトの書き方についても少し共有させてください。"
      "役割を一文で示し、前提条件を箇条書きにし、最後に出力形式を指定すると安定しやすいです。"
      "長すぎる指示は逆効果になることもあるので、必要なことだけに絞るのがコツだと思います。\n";
  std::string out;
  while (out.size() < 2048) out += reply;
  out.resize(2048);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

}  // namespace mokuren::test
