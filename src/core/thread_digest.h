#pragma once
// Threads as the client shows them: the read_thread digest parsed into posts.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "core/result.h"
#include "core/runtime.h"

namespace mokuren {

struct Post {
  std::uint32_t post_num = 0;
  std::string name;
  std::string trip;
  std::string mail;
  std::string posted_at;
  std::string user_id;
  std::string icon_hash;
  std::string header;
  std::string body;
  std::string is_ai_label;  // "human", "ai", "bot", "external_ai", "unknown"
  bool has_injection_warning = false;
};

struct ThreadDetail {
  std::uint64_t thread_id = 0;
  std::string board_id;
  std::string title;
  std::string raw_mcp_text;
  std::vector<Post> posts;
  std::uint64_t injection_warning_count = 0;
  std::string display_source;  // "mcp_digest" or "full_bbs"
  std::string web_url;
};

Task<Result<ThreadDetail>> mcp_read_thread(HttpClient& client, const std::string& endpoint, const std::string& token,
                                           const std::string& board_id, std::uint64_t thread_id, std::uint32_t limit);

// Pure parse of a read_thread text (what mcp_read_thread does after the call).
ThreadDetail parse_thread_digest(std::string_view text, const std::string& board_id, std::uint64_t thread_id,
                                 const std::string& endpoint);

std::optional<std::string> web_base_url(std::string_view endpoint);
std::string build_post_header(std::uint32_t post_num, std::string_view name, std::string_view trip,
                              std::string_view posted_at, std::string_view user_id);
std::optional<std::string> read_post_attribute(std::string_view attributes, std::string_view key);

nlohmann::ordered_json post_to_json(const Post& post);
nlohmann::ordered_json thread_detail_to_json(const ThreadDetail& detail);

}  // namespace mokuren
