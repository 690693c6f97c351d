/*
 * Parses one complete JSON text by recursive descent, or fails with a message and a byte position.
 * The text is checked as UTF-8 first; then a Reader moves a single cursor over it, each parse
 * method starting at the first character of its token and leaving the cursor just past the last. A
 * failing method stores its message and returns false, its callers pass that up without moving the
 * cursor, and document() joins the two into the error. Repeated keys and nesting beyond a fixed
 * depth are refused.
 */
#include "core/strict_json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace mokuren {
namespace {

using nlohmann::json;

// Holds a view, so the text must outlive the reader. The cursor is never reset, so one reader
// serves one document() call.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Result<json> document() {
    skip_ws();
    if (at_end()) return error("JSONが空です");
    json value;
    if (!parse_value(value, 0)) return error(message_);
    skip_ws();
    if (!at_end()) return error("JSONの後に余分な文字があります");
    return value;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  // Does no bounds check; call it only after at_end() has returned false.
  char peek() const { return s_[i_]; }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  // The position is one-based and counts bytes, not characters. For "[1,]" the cursor stops on "]"
  // at index 3, and the error names byte 4.
  Error error(std::string what) const {
    return fail(what + "（" + std::to_string(i_ + 1) + "バイト目）");
  }
  bool bad(std::string what) {
    message_ = std::move(what);
    return false;
  }

  bool parse_value(json& out, int depth) {
    // The outermost value has depth 0 and each container passes depth + 1 to its members. This
    // bounds the recursion, and with it the stack that deeply nested input can use.
    if (depth > kStrictJsonMaxDepth) return bad("JSONの入れ子が深すぎます");
    if (at_end()) return bad("JSONの値がありません");
    switch (peek()) {
      case '{':
        return parse_object(out, depth);
      case '[':
        return parse_array(out, depth);
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", out, true);
      case 'f':
        return literal("false", out, false);
      case 'n':
        return literal("null", out, nullptr);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return bad("JSONとして読めない文字があります");
    }
  }

  bool literal(std::string_view word, json& out, json value) {
    // Near the end of the text substr returns fewer characters, so a cut-off word fails to match
    // instead of being read past the end. What follows the word is left to the caller: in "truex"
    // the "x" is refused there.
    if (s_.substr(i_, word.size()) != word) return bad("JSONとして読めない文字があります");
    i_ += word.size();
    out = std::move(value);
    return true;
  }

  bool parse_object(json& out, int depth) {
    ++i_;  // '{'
    out = json::object();
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++i_;
      return true;
    }
    while (true) {
      skip_ws();
      if (at_end() || peek() != '"') return bad("JSONのキーがありません");
      std::string key;
      if (!parse_string(key)) return false;
      if (out.contains(key)) return bad("JSONのキー \"" + key + "\" が重複しています");
      skip_ws();
      if (at_end() || peek() != ':') return bad("JSONの \":\" がありません");
      ++i_;
      skip_ws();
      json value;
      if (!parse_value(value, depth + 1)) return false;
      out.emplace(std::move(key), std::move(value));
      skip_ws();
      if (at_end()) return bad("JSONのオブジェクトが閉じていません");
      if (peek() == ',') {
        ++i_;
        // Back at the top of the loop a key is required, which is why a comma before "}" is an
        // error.
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return true;
      }
      return bad("JSONの \",\" または \"}\" がありません");
    }
  }

  bool parse_array(json& out, int depth) {
    ++i_;  // '['
    out = json::array();
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++i_;
      return true;
    }
    while (true) {
      skip_ws();
      json value;
      if (!parse_value(value, depth + 1)) return false;
      out.push_back(std::move(value));
      skip_ws();
      if (at_end()) return bad("JSONの配列が閉じていません");
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return true;
      }
      return bad("JSONの \",\" または \"]\" がありません");
    }
  }

  bool hex4(char32_t& out) {
    if (s_.size() - i_ < 4) return bad("JSONの \\u エスケープが不正です");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return bad("JSONの \\u エスケープが不正です");
      }
    }
    return true;
  }

  bool parse_string(std::string& out) {
    ++i_;  // opening quote
    while (true) {
      if (at_end()) return bad("JSONの文字列が閉じていません");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
      // negative there and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return bad("JSONの文字列に制御文字があります");
      if (c != '\\') {
        out.push_back(c);
        ++i_;
        continue;
      }
      ++i_;
      if (at_end()) return bad("JSONの文字列が閉じていません");
      const char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return bad("JSONの文字列に対のないサロゲートがあります");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (s_.substr(i_, 2) != "\\u") return bad("JSONの文字列に対のないサロゲートがあります");
            i_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return bad("JSONの文字列に対のないサロゲートがあります");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          out += encode_utf8(cp);
          break;
        }
        default:
          return bad("JSONの文字列のエスケープが不正です");
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the JSON grammar by hand before converting, because std::from_chars also accepts forms
  // that JSON forbids, such as "1." or "01".
  bool parse_number(json& out) {
    const std::size_t start = i_;
    const bool negative = peek() == '-';
    if (negative) ++i_;
    const std::size_t int_start = i_;
    if (at_end() || !digit(peek())) return bad("JSONの数値が不正です");
    // A leading zero ends the integer part. In "01" the "1" is left over, and the caller refuses
    // it.
    if (peek() == '0') {
      ++i_;
    } else {
      while (!at_end() && digit(peek())) ++i_;
    }
    const std::string_view int_digits = s_.substr(int_start, i_ - int_start);
    std::string_view frac_digits;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      ++i_;
      const std::size_t f = i_;
      while (!at_end() && digit(peek())) ++i_;
      if (i_ == f) return bad("JSONの数値が不正です");
      frac_digits = s_.substr(f, i_ - f);
      is_float = true;
    }
    long long exponent = 0;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      bool exp_negative = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) exp_negative = s_[i_++] == '-';
      const std::size_t e = i_;
      while (!at_end() && digit(peek())) {
        // Stops accumulating once the exponent reaches a billion, so it stays below ten billion
        // and cannot overflow, however many digits follow. The remaining digits are still
        // consumed.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (peek() - '0');
        ++i_;
      }
      if (i_ == e) return bad("JSONの数値が不正です");
      if (exp_negative) exponent = -exponent;
      is_float = true;
    }
    const std::string_view token = s_.substr(start, i_ - start);
    const char* first = token.data();
    const char* last = token.data() + token.size();

    // Integers keep full precision: 18446744073709551615 is stored as unsigned, while one more
    // falls through to a double. "-0" becomes the integer 0, but "-0.0" stays a float and keeps
    // its sign.
    if (!is_float) {
      if (!negative) {
        std::uint64_t u = 0;
        if (std::from_chars(first, last, u).ec == std::errc{}) {
          out = u;
          return true;
        }
      } else {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          out = v;
          return true;
        }
      }
      // Too large for 64 bits: read as a float below.
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(first, last, d);
    // from_chars reports too large and too small with the same code and leaves d unchanged, so the
    // digits decide: 1e400 becomes infinity and 1e-400 becomes 0. Neither is an error.
    if (ec == std::errc::result_out_of_range) {
      d = overflows(int_digits, frac_digits, exponent) ? std::numeric_limits<double>::infinity() : 0.0;
      if (negative) d = -d;
    } else if (ec != std::errc{} || ptr != last) {
      return bad("JSONの数値が不正です");
    }
    out = d;
    return true;
  }

  // Whether an out-of-range number is too large (rather than too small): the
  // decimal exponent of its first significant digit is positive.
  static bool overflows(std::string_view int_digits, std::string_view frac_digits, long long exponent) {
    // order is the power of ten of the first significant digit before the exponent applies.
    // "123e400" has order 2, and 402 is positive, so it overflows; "0.001e-400" has order -3, and
    // -403 means it is too small.
    long long order = 0;
    const auto nz = int_digits.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      order = static_cast<long long>(int_digits.size() - nz) - 1;
    } else {
      const auto fz = frac_digits.find_first_not_of('0');
      if (fz == std::string_view::npos) return false;  // zero
      order = -static_cast<long long>(fz) - 1;
    }
    return order + exponent > 0;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string message_;
};

}  // namespace

Result<nlohmann::json> parse_strict_json(std::string_view text) {
  // Must come before parsing: parse_string copies bytes of 0x80 and above unchecked, so the
  // validity of keys and strings rests on this test.
  if (!is_valid_utf8(text)) return fail("JSONが正しいUTF-8ではありません");
  return Reader(text).document();
}

}  // namespace mokuren
