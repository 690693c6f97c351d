#pragma once
// A strict reader of one JSON text (RFC 8259) for files written by people or
// other programs: white space is only space, tab, line feed and carriage
// return (so a byte-order mark is refused), nothing but white space may follow
// the value, and a key that occurs twice in one object is an error.
//
// Numbers keep their written form: an integer without fraction or exponent
// becomes an unsigned (or, when negative, a signed) integer; one too large for
// 64 bits, and every number with a fraction or exponent, becomes a float. A
// float beyond the range of double becomes an infinity rather than an error,
// so that the caller decides what such a value means.
#include <nlohmann/json.hpp>

#include <string_view>

#include "core/result.h"

namespace mokuren {

inline constexpr int kStrictJsonMaxDepth = 512;

// The text must be valid UTF-8; strings must not contain lone surrogates.
Result<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace mokuren
