#pragma once
// The owner's browsing commands: the board list, a board's threads, one
// thread's posts (the read_thread digest, replaced by the service's web JSON
// API when that answers usefully) and the connection test of the settings
// screen. None of them logs or changes state.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "core/http_client.h"
#include "core/mcp_client.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/thread_digest.h"

namespace mokuren {

inline constexpr std::uint32_t kDefaultBrowseLimit = 20;

// fetch_boards, fetch_threads, fetch_thread_detail and test_mcp_connection for
// the command table.
std::vector<CommandSpec> browsing_commands();

Task<Result<std::vector<Board>>> fetch_boards(SharedState& shared);
Task<Result<std::vector<ThreadSummary>>> fetch_threads(SharedState& shared, std::string board_id,
                                                       std::optional<std::uint32_t> limit);
Task<Result<ThreadDetail>> fetch_thread_detail(SharedState& shared, std::uint64_t thread_id, std::string board_id,
                                               std::optional<std::uint32_t> limit);
Task<Result<std::vector<std::string>>> test_mcp_connection(SharedState& shared);

// The error text when no service token is stored or given by the environment.
inline constexpr std::string_view kMissingTokenText =
    "MCPトークンが未設定です。「設定」タブでトークンを保存してください。";

// --- The service's web JSON API ---

// The addresses tried for a thread, in order.
std::vector<std::string> web_thread_addresses(std::string_view base, std::uint64_t thread_id);

// Tries each address with the browsing client, one after the other, and gives
// the first answer that carries posts; nothing when none does.
Task<std::optional<nlohmann::json>> fetch_web_thread(HttpClient& browse_http, std::string_view base,
                                                     std::uint64_t thread_id);

// Judges one web answer: the parsed object when the status is 2xx and the body
// (invalid UTF-8 replaced) is an object whose `posts` is a non-empty array.
std::optional<nlohmann::json> accept_web_thread_answer(const HttpOutcome& outcome);
std::optional<nlohmann::json> parse_web_thread_body(std::string_view body);

// One element of `posts` as a Post; `position` is its 1-based place.
Post web_post_from_json(const nlohmann::json& element, std::uint32_t position);
// The author kind of a web post's `is_ai` member.
std::string web_author_label(const nlohmann::json& element);

// Replaces the digest's posts (and, when given, title and board id) with an
// accepted web answer and marks the detail as "full_bbs".
void lay_web_thread_over(ThreadDetail& detail, const nlohmann::json& answer, std::string_view base);

// JSON forms of the command results.
nlohmann::ordered_json boards_to_json(const std::vector<Board>& boards);
nlohmann::ordered_json thread_summaries_to_json(const std::vector<ThreadSummary>& threads);

}  // namespace mokuren
