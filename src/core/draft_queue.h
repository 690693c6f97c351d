#pragma once
// The approval queue's page operations that do not send: the owner's own
// drafts going in, and rejection taking a draft out for good.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

inline constexpr const char* kDefaultRejectReason = "ユーザーにより承認キューで却下されました";

// Queues the owner's reply or new thread whatever its safety report says
// (a blocked draft waits with its reasons) and logs it.
Task<Draft> enqueue_manual_draft(OptionalAppHandle app, SharedStatePtr state, std::string action_type,
                                 std::optional<std::string> board_id, std::optional<std::uint64_t> thread_id,
                                 std::optional<std::string> thread_title, std::optional<std::string> title,
                                 std::string body);

// Removes the draft, archives its bridge file into rejected/ with the reason
// as note, and logs. An id not in the queue is no error (nothing happens); a
// draft whose send is in flight is refused with kDraftInFlightText.
Task<Status> reject_draft(OptionalAppHandle app, SharedStatePtr state, std::string draft_id,
                          std::optional<std::string> reason);

}  // namespace mokuren
