#pragma once
// Local safety checks run on every write before it is queued and again before
// it is sent, and the prompt-injection check on posts read from the service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"

namespace mokuren {

SafetyReport validate_draft(std::string_view action_type, const std::optional<std::string>& board_id,
                            std::optional<std::uint64_t> thread_id, const std::optional<std::string>& title,
                            std::string_view body);

bool contains_injection(std::string_view text);

}  // namespace mokuren
