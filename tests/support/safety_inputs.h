#pragma once
// Crafted worst cases for the safety rules: long runs that make a backtracking
// engine work hardest. Shared by the rule tests (small sizes) and the
// benchmark (128 KB).
#include <cstddef>
#include <string>
#include <vector>

namespace mokuren::test {

struct CraftedInput {
  std::string name;  // rule family and shape, e.g. "key: sk- repeated"; the
                     // "injection:" family is for contains_injection
  std::string text;
};

// Each text is about `bytes` long.
std::vector<CraftedInput> crafted_safety_inputs(std::size_t bytes);

// An ordinary reply of about 2 KB that no rule blocks.
std::string typical_reply();

}  // namespace mokuren::test
