#pragma once
// The five MCP tools both local servers offer, and the form of a tool result.
#include <nlohmann/json.hpp>

#include <string>

namespace mokuren {

// list_boards, list_threads, read_thread, create_post, create_thread, in that
// order; a fresh value on every call.
nlohmann::json local_mcp_tool_definitions();

// {"content":[{"text":T,"type":"text"}],"isError":B}
nlohmann::json mcp_text_result(std::string text, bool is_error);
nlohmann::json mcp_error_text(std::string text);

}  // namespace mokuren
