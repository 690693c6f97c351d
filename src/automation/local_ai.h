#pragma once
// The owner's own language model ("my AI") drafting one reply to a thread in
// the configured persona: the two prompt messages, the request of each
// provider kind (Ollama, OpenAI-compatible, Gemini), reading its answer and
// cleaning the text. Nothing here queues, checks or sends a post.
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/http_client.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/thread_digest.h"

#ifndef MOKUREN_GEMINI_BASE_URL
#define MOKUREN_GEMINI_BASE_URL "https://generativelanguage.googleapis.com"
#endif

namespace mokuren {

// Google's Generative Language API, scheme and host without a trailing slash.
inline constexpr const char* kGeminiApiBaseUrl = MOKUREN_GEMINI_BASE_URL;

inline constexpr const char* kDefaultOllamaModel = "gemma4:12b";
inline constexpr const char* kDefaultOpenAiModel = "gpt-4o-mini";
inline constexpr const char* kDefaultGeminiModel = "gemini-2.5-flash";
inline constexpr std::size_t kPromptThreadTextScalars = 2800;
inline constexpr std::size_t kModelErrorBodyScalars = 180;

enum class LlmProvider { ollama, openai, gemini };

// "gemini" and "openai" exactly; anything else is Ollama.
LlmProvider choose_llm_provider(std::string_view ai_provider);
// `ai_model` trimmed, or the provider's default when that is empty.
std::string llm_model_for(LlmProvider provider, const AppConfig& config);

std::string persona_tone_text(std::string_view tone);
std::string build_system_message(const AppConfig& config);
std::string build_user_message(const ThreadDetail& thread, const std::optional<std::string>& direction_note);

// The provider's POST request for the two messages, or the missing-key text
// (OpenAI-compatible and Gemini) before anything is sent.
Result<HttpRequest> build_llm_request(LlmProvider provider, const AppConfig& config, const std::string& system_message,
                                      const std::string& user_message, const std::optional<std::string>& api_key,
                                      const std::string& gemini_base_url = kGeminiApiBaseUrl);

// The answer text (trimmed, not yet cleaned) or the provider's error text.
Result<std::string> read_llm_answer(LlmProvider provider, const HttpOutcome& outcome);

// Drops a leading thinking block and surrounding double quotes; may give "".
std::string clean_model_answer(std::string_view answer);

// Asks the configured model for one reply to the thread. Holds no lock.
Task<Result<std::string>> generate_reply_draft(HttpClient& client, AppConfig config, ThreadDetail thread,
                                               std::optional<std::string> api_key,
                                               std::optional<std::string> direction_note,
                                               std::string gemini_base_url = kGeminiApiBaseUrl);

}  // namespace mokuren
