#include "core/text.h"

namespace mokuren {
namespace {

// Decodes one scalar at text[i]; advances i. Returns U+FFFD (advancing one
// byte) on an invalid sequence, and sets *valid to false.
char32_t decode_one(std::string_view text, std::size_t& i, bool* valid) {
  auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    if (valid) *valid = false;
    return 0xFFFD;
  }
  if (i + len > text.size()) {
    ++i;
    if (valid) *valid = false;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      if (valid) *valid = false;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    if (valid) *valid = false;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// Length of the longest start of a well-formed sequence at text[i] (at least
// one byte), for a position where decoding failed: lossy decoding puts one
// U+FFFD for that whole start, as the standard decoders do.
std::size_t maximal_subpart(std::string_view text, std::size_t i) {
  auto b0 = static_cast<unsigned char>(text[i]);
  int len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  for (; n < static_cast<std::size_t>(len) && i + n < text.size(); ++n) {
    auto b = static_cast<unsigned char>(text[i + n]);
    if (n == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  return n;
}

// Length in bytes of the white-space scalar ending at text[end-1], or 0.
std::size_t trailing_space_len(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    std::size_t start = end - len;
    auto lead = static_cast<unsigned char>(text[start]);
    if ((lead & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t i = start;
    bool valid = true;
    char32_t c = decode_one(text, i, &valid);
    if (valid && i == end && is_unicode_white_space(c)) return len;
    return 0;
  }
  return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_view(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t i = begin;
    bool valid = true;
    char32_t c = decode_one(text, i, &valid);
    if (!valid || !is_unicode_white_space(c)) break;
    begin = i;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t len = trailing_space_len(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string trim_unicode(std::string_view text) { return std::string(trim_unicode_view(text)); }

bool is_blank(std::string_view text) { return trim_unicode_view(text).empty(); }

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  bool valid = true;
  while (i < text.size() && valid) decode_one(text, i, &valid);
  return valid;
}

std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    bool valid = true;
    decode_one(bytes, i, &valid);
    if (valid) {
      out.append(bytes.substr(start, i - start));
    } else {
      i = start + maximal_subpart(bytes, start);
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
  }
  return out;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0, i = 0;
  while (i < text.size()) {
    decode_one(text, i, nullptr);
    ++n;
  }
  return n;
}

std::string take_scalars(std::string_view text, std::size_t n) {
  std::size_t i = 0, taken = 0;
  while (i < text.size() && taken < n) {
    decode_one(text, i, nullptr);
    ++taken;
  }
  return std::string(text.substr(0, i));
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out += decode_one(text, i, nullptr);
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace mokuren
