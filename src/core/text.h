#pragma once
// Text helpers shared by every subsystem: lengths count Unicode scalar values,
// trimming removes characters of the Unicode White_Space property.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mokuren {

bool is_unicode_white_space(char32_t c);
// Removes White_Space characters (U+3000 included) at both ends.
std::string_view trim_unicode_view(std::string_view text);
std::string trim_unicode(std::string_view text);
bool is_blank(std::string_view text);

bool is_valid_utf8(std::string_view text);
// Each invalid byte sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// Number of Unicode scalar values (invalid bytes count one each).
std::size_t count_scalars(std::string_view text);
// The first n scalar values.
std::string take_scalars(std::string_view text, std::size_t n);
// Decodes valid UTF-8 into code points (invalid bytes become U+FFFD).
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(char32_t c);

// Splits at "\n"; a "\r" right before it belongs to the line ending; a final
// line ending gives no extra empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// The parts with the separator between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace mokuren
