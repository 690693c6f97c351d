/*
 * Fetches boards, thread lists and threads from the board service and writes them as Markdown into
 * the bridge folder's inbox. Both page commands unpack their arguments and hand over to a
 * coroutine that copies the settings under the state lock, releases it, checks token and client,
 * and only then goes to the network. Thread files from either route pass through
 * write_thread_markdown. A finished run leaves one activity log entry, while an early failure
 * returns its error text without one from here.
 */
#include "automation/inbox.h"

// GCC 12 takes Asio's recycling allocator of coroutine frames for a
// mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <nlohmann/json.hpp>

#include <utility>

#include "automation/file_bridge.h"
#include "core/activity_log.h"
#include "core/mcp_client.h"
#include "core/secrets.h"
#include "core/text.h"

namespace mokuren {

namespace {

// The single export words a missing token differently from the sync, which uses
// kInboxMissingTokenText.
constexpr const char* kExportMissingTokenText = "MCPトークンが未設定です。";
constexpr const char* kNoServiceClient = "掲示板サービス用のHTTPクライアントがありません";

std::string inbox_stamp() { return local_time_text("%Y-%m-%d %H:%M:%S"); }

std::filesystem::path inbox_file(const std::string& bridge_dir, const std::string& name) {
  return bridge_path(bridge_dir) / "inbox" / name;
}

// Settings copied in one locked step, so a change made while the sync waits on the network cannot
// mix two folders or boards within a run.
struct InboxAccess {
  std::string endpoint;
  std::string bridge_dir;
  std::string board;
};

// Both arguments are required, and the first bad one ends the command before any request. The page
// receives the written path as a JSON string.
Task<CommandOutcome> run_export_thread_to_inbox(CommandContext ctx) {
  auto thread_id = ctx.u64("threadId");
  if (!thread_id) co_return fail(thread_id.error());
  auto board_id = ctx.text("boardId");
  if (!board_id) co_return fail(board_id.error());
  auto path = co_await export_thread_to_inbox(ctx.state, ctx.app, *thread_id, std::move(*board_id));
  if (!path) co_return fail(path.error());
  co_return json_text(nlohmann::json(*path));
}

// boardId may be left out, in which case sync_bridge_inbox picks the default board. The page
// receives the number of thread files as JSON.
Task<CommandOutcome> run_sync_bridge_inbox_now(CommandContext ctx) {
  auto board_id = ctx.optional_text("boardId");
  if (!board_id) co_return fail(board_id.error());
  auto count = co_await sync_bridge_inbox(ctx.state, ctx.app, std::move(*board_id));
  if (!count) co_return fail(count.error());
  co_return json_text(nlohmann::json(*count));
}

}  // namespace

std::string boards_markdown(const std::string& list_boards_text, const std::string& stamp) {
  return "# 許可板一覧 (更新: " + stamp + ")\n\n" + list_boards_text + "\n";
}

std::string threads_markdown(const std::string& board_id, const std::string& list_threads_text,
                             const std::string& stamp) {
  return "# 板 " + board_id + " の最新スレッド一覧 (更新: " + stamp + ")\n\n" + list_threads_text + "\n";
}

std::string thread_markdown(const ThreadDetail& detail, const std::string& stamp) {
  const std::string id = std::to_string(detail.thread_id);
  return "# スレッド #" + id + " (板: " + detail.board_id + " / 更新: " + stamp + ")\n\n" +
         "> 返信したい場合は outbox/reply_" + id + ".json に {\"thread_id\": " + id +
         ", \"body\": \"...\"} を保存してください。\n\n" + detail.raw_mcp_text + "\n";
}

// The folders are ensured on each call, so this works on its own as well as after the sync has
// already made them. An existing file for the same thread is replaced.
Result<std::string> write_thread_markdown(const std::string& bridge_dir, const ThreadDetail& detail) {
  auto dirs = ensure_bridge_dirs(bridge_dir);
  if (!dirs) return fail(dirs.error());
  std::string text = thread_markdown(detail, inbox_stamp());
  const auto path = inbox_file(bridge_dir, "thread_" + std::to_string(detail.thread_id) + ".md");
  auto written = write_text_file(path, std::move(text));
  if (!written) return fail("thread_" + std::to_string(detail.thread_id) + ".md 書き出し失敗: " + written.error());
  // On some systems a path can hold bytes that are not UTF-8, and this text goes on into the log
  // and a JSON result.
  return to_valid_utf8(path_text(path));
}

Task<Result<std::string>> export_thread_to_inbox(SharedStatePtr state, OptionalAppHandle app, std::uint64_t thread_id,
                                                 std::string board_id) {
  std::string endpoint;
  std::string bridge_dir;
  {
    // The guard lives only in this block; the network read below would otherwise hold up
    // everything else that needs the state lock.
    auto guard = co_await state->lock.lock();
    endpoint = state->inner.config.mcp_endpoint;
    bridge_dir = state->inner.config.bridge_dir;
  }
  std::optional<std::string> token = read_secret(kMcpTokenKey);
  if (!token) co_return fail(kExportMissingTokenText);
  if (!state->mcp_http) co_return fail(kNoServiceClient);
  auto detail = co_await mcp_read_thread(*state->mcp_http, endpoint, *token, board_id, thread_id, kInboxExportReadLimit);
  if (!detail) co_return fail(detail.error());
  auto path = write_thread_markdown(bridge_dir, *detail);
  if (!path) co_return fail(path.error());
  co_await add_log(*state, app, "success", "bridge",
                   "スレ #" + std::to_string(thread_id) + " を外部AI用 inbox へ書き出しました: " + *path);
  co_return std::move(*path);
}

Task<Result<std::uint32_t>> sync_bridge_inbox(SharedStatePtr state, OptionalAppHandle app,
                                              std::optional<std::string> board) {
  InboxAccess access;
  {
    auto guard = co_await state->lock.lock();
    access.endpoint = state->inner.config.mcp_endpoint;
    access.bridge_dir = state->inner.config.bridge_dir;
    // Only an absent board falls back to the default; an empty string that was passed in is used
    // as it is.
    access.board = board ? *board : state->inner.config.default_board_id;
  }
  std::optional<std::string> token = read_secret(kMcpTokenKey);
  if (!token) co_return fail(kInboxMissingTokenText);
  if (!state->mcp_http) co_return fail(kNoServiceClient);
  HttpClient& client = *state->mcp_http;
  // Both lists are fetched before the folder is touched, so if either call fails, the files of the
  // previous sync stay as they were.
  auto boards = co_await call_tool(client, access.endpoint, *token, "list_boards", nlohmann::json::object());
  if (!boards) co_return fail(boards.error());
  auto threads = co_await mcp_list_threads(client, access.endpoint, *token, access.board, kInboxSyncListLimit);
  if (!threads) co_return fail(threads.error());
  auto dirs = ensure_bridge_dirs(access.bridge_dir);
  if (!dirs) co_return fail(dirs.error());

  // One stamp serves both list files, showing that they belong to the same sync. Each thread file
  // takes its own when it is written.
  const std::string stamp = inbox_stamp();
  auto written = write_text_file(inbox_file(access.bridge_dir, "boards.md"), boards_markdown(*boards, stamp));
  if (!written) co_return fail("boards.md 書き出し失敗: " + written.error());
  written = write_text_file(inbox_file(access.bridge_dir, "threads.md"),
                            threads_markdown(access.board, threads->raw_text, stamp));
  if (!written) co_return fail("threads.md 書き出し失敗: " + written.error());

  std::uint32_t count = 0;
  // A thread that cannot be read or written is skipped without ending the sync. With 15 threads
  // listed, only the first 3 are tried; if the second fails, the count is 2 and the result is
  // still a success.
  for (std::size_t i = 0; i < threads->threads.size() && i < kInboxSyncThreadFiles; ++i) {
    auto detail = co_await mcp_read_thread(client, access.endpoint, *token, access.board, threads->threads[i].id,
                                           kInboxSyncReadLimit);
    if (!detail) continue;
    if (write_thread_markdown(access.bridge_dir, *detail)) ++count;
  }
  co_await add_log(*state, app, "info", "bridge",
                   "inbox同期完了: 板 '" + access.board + "' の最新 " + std::to_string(count) + " スレを " +
                       access.bridge_dir + "\\inbox へ書き出しました");
  co_return count;
}

std::vector<CommandSpec> inbox_commands() {
  return {
      async_command("export_thread_to_inbox", run_export_thread_to_inbox),
      async_command("sync_bridge_inbox_now", run_sync_bridge_inbox_now),
  };
}

}  // namespace mokuren
