#pragma once
// The fixed rule texts behind validate_draft and contains_injection, exposed
// so tests and benchmarks can check them against the rules as first written.
#include <span>
#include <string_view>

namespace mokuren {

struct SafetyRuleText {
  std::string_view label;       // leak rules: the label; YMYL rules: the blocking message
  std::string_view pattern;     // the pattern that runs
  std::string_view as_written;  // the rule's original form when `pattern` is an equivalent rewrite, else empty
};

std::span<const SafetyRuleText> dlp_rule_texts();
std::span<const SafetyRuleText> ymyl_rule_texts();
std::string_view injection_pattern_text();

}  // namespace mokuren
