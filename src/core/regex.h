#pragma once
// Regular expressions on PCRE2 (8-bit): UTF with Unicode classes (\d, \s, \w and
// \b are Unicode-aware), LF as the only newline, JIT-compiled. Flags such as
// (?i), (?m) and (?s) go into the pattern text.
//
// Matching fails closed: a match that runs into a resource limit or an engine
// error reports RegexOutcome::error, never "no match", so each caller decides
// what an error means (the safety rules count it as a hit). Text that is not
// valid UTF-8 is still searched (PCRE2_MATCH_INVALID_UTF): invalid bytes match
// nothing, the valid stretches around them are searched as usual.
//
// A compiled Regex is immutable and may be shared by any number of threads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mokuren {

enum class RegexOutcome { match, no_match, error };

// Limits for one pattern's searches; zero keeps PCRE2's built-in default.
struct RegexLimits {
  std::uint32_t match_limit = 0;
  std::uint32_t depth_limit = 0;      // interpreter only; JIT code ignores it
  std::uint32_t heap_limit_kib = 0;   // interpreter only
  bool jit = true;                    // false: run the interpreter (tests compare both)
};

// One match: byte offsets into the searched text. Group 0 is the whole match.
class RegexMatch {
 public:
  RegexMatch() = default;
  RegexMatch(std::string_view subject, std::vector<std::size_t> offsets);

  // Number of groups including group 0.
  std::size_t size() const { return offsets_.size() / 2; }
  // False for a group that did not take part in the match (or does not exist).
  bool has(std::size_t group) const;
  // The group's text; empty when it did not take part.
  std::string_view group(std::size_t group) const;
  std::string_view operator[](std::size_t group) const { return this->group(group); }
  std::size_t begin(std::size_t group = 0) const;
  std::size_t end(std::size_t group = 0) const;

 private:
  std::string_view subject_;
  std::vector<std::size_t> offsets_;
};

struct RegexFind {
  RegexOutcome outcome = RegexOutcome::no_match;
  RegexMatch match;     // meaningful only for RegexOutcome::match
  int error_code = 0;   // the PCRE2 code for RegexOutcome::error

  bool found() const { return outcome == RegexOutcome::match; }
  bool failed() const { return outcome == RegexOutcome::error; }
};

class Regex {
 public:
  // Compiles a pattern; the error text names the offset and PCRE2's message.
  static Result<Regex> compile(std::string_view pattern, const RegexLimits& limits = {});
  // For the program's own fixed patterns, which always compile: a failure is
  // a programming error and ends the process with a message on standard error.
  static Regex fixed(std::string_view pattern, const RegexLimits& limits = {});

  // Is the pattern found anywhere in subject (from byte offset start)?
  RegexOutcome search(std::string_view subject, std::size_t start = 0) const;
  // The first match with its groups.
  RegexFind first(std::string_view subject, std::size_t start = 0) const;
  // Calls on_match for each successive non-overlapping match, left to right,
  // until it returns false. Returns match when at least one match was seen and
  // no error occurred, no_match when none was found, error when a search failed
  // (matches before the error have been delivered).
  RegexOutcome for_each(std::string_view subject, const std::function<bool(const RegexMatch&)>& on_match) const;
  // All successive non-overlapping matches; outcome as for for_each.
  RegexOutcome find_all(std::string_view subject, std::vector<RegexMatch>& out) const;

  const std::string& pattern() const;
  // Number of capture groups, without group 0.
  std::uint32_t capture_count() const;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  RegexFind run(std::string_view subject, std::size_t start, std::uint32_t options) const;
  std::shared_ptr<const Impl> impl_;
};

// Escapes every ASCII character other than letters, digits and "_" with a
// backslash, so the text matches literally inside a pattern.
std::string regex_escape(std::string_view text);

// PCRE2's message for an error code.
std::string regex_error_message(int error_code);

}  // namespace mokuren
