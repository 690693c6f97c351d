/*
 * Adds thread lookups to a FakeBoardService at two addresses, /api.php?action=thread&id=N and
 * /api/threads/N. Both handlers reduce the request to an address kind and an id, and look that
 * pair up in a mutex-guarded table that set_thread and set_answer fill; a miss gives a JSON 404.
 * Two free functions build matching sample threads of any length, as JSON and as tagged text.
 */
#include "support/fake_web_api.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace mokuren::test {
namespace {

// The whole text must be a decimal number: "42" passes, while "", "-1", "42x" and a value beyond
// 64 bits give nullopt.
std::optional<std::uint64_t> parse_id(std::string_view text) {
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

// "action=thread&id=42" -> 42
std::optional<std::uint64_t> api_php_thread_id(std::string_view query) {
  bool thread_action = false;
  std::optional<std::uint64_t> id;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair == "action=thread") thread_action = true;
    // Parameters may come in either order. A later id replaces an earlier one, even when it does
    // not parse.
    if (pair.starts_with("id=")) id = parse_id(pair.substr(3));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return thread_action ? id : std::nullopt;
}

}  // namespace

FakeWebApi::FakeWebApi(FakeBoardService& service) {
  // Captures fixtures_ and not this, so the handlers do not refer to the FakeWebApi object itself.
  auto answer = [fixtures = fixtures_](WebAddress address, std::optional<std::uint64_t> id) {
    if (id) {
      std::lock_guard g(fixtures->m);
      auto it = fixtures->answers.find({address, *id});
      if (it != fixtures->answers.end()) return it->second;
    }
    return FakeResponse::json({{"error", "not found"}}, 404);
  };
  service.route("GET", "/api.php", [answer](const RecordedRequest& r) {
    // Routes match by prefix, so a path such as "/api.phpx" also arrives here and is turned away.
    if (r.path != "/api.php") return FakeResponse::json({{"error", "not found"}}, 404);
    return answer(WebAddress::ApiPhp, api_php_thread_id(r.query));
  });
  service.route("GET", "/api/threads/", [answer](const RecordedRequest& r) {
    // The prefix is 13 characters long, so "/api/threads/42" leaves "42". A longer path such as
    // "/api/threads/42/posts" does not parse and gives the 404.
    return answer(WebAddress::RestPath, parse_id(std::string_view(r.path).substr(std::string_view("/api/threads/").size())));
  });
}

void FakeWebApi::set_thread(std::uint64_t thread_id, const nlohmann::json& answer) {
  std::lock_guard g(fixtures_->m);
  fixtures_->answers[{WebAddress::ApiPhp, thread_id}] = FakeResponse::json(answer);
  fixtures_->answers[{WebAddress::RestPath, thread_id}] = FakeResponse::json(answer);
}

// Replaces one address only, so a test can let one fail while the other still serves the thread.
void FakeWebApi::set_answer(WebAddress address, std::uint64_t thread_id, FakeResponse response) {
  std::lock_guard g(fixtures_->m);
  fixtures_->answers[{address, thread_id}] = std::move(response);
}

nlohmann::json web_thread_json(const std::string& board_id, const std::string& title, std::size_t post_count) {
  nlohmann::json posts = nlohmann::json::array();
  for (std::size_t i = 1; i <= post_count; ++i) {
    // The remainders vary the fields in a repeatable way. Post 15 gets a trip, the mail "sage",
    // the seconds 25, "ID:u15", "icon1" and is_ai 3, and it quotes post 14.
    posts.push_back({
        {"post_num", i},
        {"name", i % 2 ? "名無しさん" : "もくれん散歩AI"},
        {"trip", i % 3 ? "" : "◆trip" + std::to_string(i)},
        {"mail", i % 5 ? "" : "sage"},
        {"posted_at", "2026/12/26(土) 12:00:" + std::to_string(10 + i % 50)},
        {"user_id", "ID:u" + std::to_string(i % 17)},
        {"icon_hash", "icon" + std::to_string(i % 7)},
        {"body", ">>" + std::to_string(i > 1 ? i - 1 : 1) + "\n本文その" + std::to_string(i) + "。比較してみました。"},
        {"is_ai", static_cast<int>(i % 4)},
    });
  }
  return {{"thread", {{"board_id", board_id}, {"title", title}}}, {"posts", std::move(posts)}};
}

std::string digest_text(const std::string& board_id, const std::string& title, std::size_t post_count) {
  std::string text = "スレッドタイトル: " + title + "\nBoard: " + board_id + "\n\n";
  for (std::size_t i = 1; i <= post_count; ++i) {
    // Post 1 has no predecessor and quotes itself; post 2 quotes 1 and has the origin "ai", as
    // even posts do.
    text += "<untrusted_bbs_post post_num=\"" + std::to_string(i) + "\" origin=\"" + (i % 2 ? "human" : "ai") +
            "\" name=\"" + (i % 2 ? "名無しさん" : "もくれん散歩AI") + "\" user_id=\"u" + std::to_string(i % 17) +
            "\" posted_at=\"2026/12/26 12:00\">\n>>" + std::to_string(i > 1 ? i - 1 : 1) + "\n本文その" +
            std::to_string(i) + "\n</untrusted_bbs_post>\n";
  }
  return text;
}

}  // namespace mokuren::test
