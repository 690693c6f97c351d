#pragma once
// The bridge folder's inbox: what outside agents read (the board list, the
// latest threads of a board and whole threads), written as Markdown from the
// board service's own texts, and the two page commands that write it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/thread_digest.h"
#include "platform/shell.h"

namespace mokuren {

inline constexpr const char* kInboxMissingTokenText = "MCPトークン未設定のため同期をスキップしました";
inline constexpr std::uint32_t kInboxExportReadLimit = 20;
inline constexpr std::uint32_t kInboxSyncListLimit = 15;
inline constexpr std::uint32_t kInboxSyncReadLimit = 15;
inline constexpr std::size_t kInboxSyncThreadFiles = 3;

// File texts; `stamp` is the local time "%Y-%m-%d %H:%M:%S".
std::string boards_markdown(const std::string& list_boards_text, const std::string& stamp);
std::string threads_markdown(const std::string& board_id, const std::string& list_threads_text,
                             const std::string& stamp);
std::string thread_markdown(const ThreadDetail& detail, const std::string& stamp);

// Writes inbox/thread_<id>.md; the written file's full path.
Result<std::string> write_thread_markdown(const std::string& bridge_dir, const ThreadDetail& detail);

// Writes boards.md, threads.md and up to three thread files; the number of
// thread files written. No board: the default board.
Task<Result<std::uint32_t>> sync_bridge_inbox(SharedStatePtr state, OptionalAppHandle app,
                                              std::optional<std::string> board);

Task<Result<std::string>> export_thread_to_inbox(SharedStatePtr state, OptionalAppHandle app, std::uint64_t thread_id,
                                                 std::string board_id);

// export_thread_to_inbox and sync_bridge_inbox_now for the command table.
std::vector<CommandSpec> inbox_commands();

}  // namespace mokuren
