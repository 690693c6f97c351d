#pragma once
// A stand-in for the language-model providers on one real HTTP server on
// 127.0.0.1 (an ephemeral port): Ollama's /api/chat and /api/tags, an
// OpenAI-compatible /v1/chat/completions and Gemini's
// /v1beta/models/<model>:generateContent. Each answers a reply text in its
// provider's answer shape until a test sets another answer. Every request is
// recorded.
//
//   mokuren::test::FakeLlmService llm;
//   config.ollama_url = llm.base_url();
//   llm.set_reply("こんにちは");            // every provider answers this text
//   llm.set_answer(FakeLlmService::Route::ollama_chat, FakeResponse::text("boom", 500));
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_board_service.h"

namespace mokuren::test {

class FakeLlmService {
 public:
  enum class Route { ollama_chat, ollama_tags, openai_chat, gemini_generate };

  FakeLlmService();
  ~FakeLlmService();
  FakeLlmService(const FakeLlmService&) = delete;
  FakeLlmService& operator=(const FakeLlmService&) = delete;

  std::string base_url() const;         // Ollama's address and Gemini's base
  std::string openai_base_url() const;  // base_url() + "/v1"

  // The reply text every chat route wraps in its provider's answer shape.
  void set_reply(std::string text);
  // The whole answer of one route (until cleared with nullopt).
  void set_answer(Route route, std::optional<FakeResponse> response);
  // The "models" array of /api/tags.
  void set_models(nlohmann::json models);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // The last request recorded for a path prefix, if any.
  std::optional<RecordedRequest> last_request(const std::string& path_prefix) const;

  // Answer shapes of each provider around a text.
  static nlohmann::json ollama_answer(const std::string& text);
  static nlohmann::json openai_answer(const std::string& text);
  static nlohmann::json gemini_answer(const std::string& text);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace mokuren::test
