#pragma once
// The board service client: JSON-RPC 2.0 tool calls over HTTP POST, and the
// text formats of list_boards and list_threads.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "core/result.h"
#include "core/runtime.h"

namespace mokuren {

struct Board {
  std::string id;
  std::string name;
  std::string category;
  std::string description;
};

struct ThreadSummary {
  std::uint64_t id = 0;
  std::uint32_t post_count = 0;
  std::string title;
};

struct ThreadList {
  std::vector<ThreadSummary> threads;
  std::string raw_text;
};

struct BoardHttpClients {
  std::shared_ptr<HttpClient> mcp_http;     // 30 s, redirects followed (at most 10)
  std::shared_ptr<HttpClient> browse_http;  // 6 s, redirects never followed
};

// Builds both clients; on failure writes the stop message to standard error
// and ends the process.
BoardHttpClients build_board_http_clients();
std::string product_user_agent();

// tools/call: the tool's text, or the error text the owner sees.
Task<Result<std::string>> call_tool(HttpClient& client, const std::string& endpoint, const std::string& token,
                                    const std::string& tool_name, const nlohmann::json& arguments);

Task<Result<ThreadList>> mcp_list_threads(HttpClient& client, const std::string& endpoint, const std::string& token,
                                          const std::string& board_id, std::uint32_t limit);

// Adds the header `Authorization` with the value; an unusable value fails later,
// when the request is sent, as the sender's transport error.
HttpRequest with_authorization_header(HttpRequest request, std::string value);

// The joined texts of a tool result's content parts (the value at
// /result/content when it is an array); nothing when given nothing.
std::optional<std::string> collect_content_text(const nlohmann::json* content);

// The tools/list request of the connection test: id 1, no token.
HttpRequest tools_list_request(const std::string& endpoint);

// Why the service token must not be sent to this address (only https, or plain
// http to a loopback address), or "" when it may.
std::string token_transport_refusal(const std::string& endpoint);

std::vector<Board> parse_boards(std::string_view text);
std::optional<Board> parse_board_line(std::string_view line);
std::optional<ThreadSummary> parse_thread_line(std::string_view line);
std::vector<std::string> tool_names_from_list(const nlohmann::json& items);

nlohmann::ordered_json board_to_json(const Board& board);
nlohmann::ordered_json thread_summary_to_json(const ThreadSummary& thread);

}  // namespace mokuren
