#pragma once
// The page's my-AI commands: a reply draft from the owner's language model for
// an open thread (queued for approval, never sent), and the models of the
// local Ollama server for the settings screen's picker.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "core/http_client.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

inline constexpr const char* kMyAiMissingTokenText = "MCPトークンが未設定です。";
inline constexpr std::uint32_t kMyAiThreadReadLimit = 15;

struct OllamaModel {
  std::string name;
  double size_gb = 0;
};

nlohmann::ordered_json ollama_model_to_json(const OllamaModel& model);

// generate_local_ai_draft and list_ollama_models for the command table.
std::vector<CommandSpec> my_ai_commands();

// Reads the thread, asks the model, checks the reply and queues it as a
// "local_ai" draft (blocked replies too); returns the draft.
Task<Result<Draft>> generate_local_ai_draft(SharedStatePtr state, OptionalAppHandle app, std::uint64_t thread_id,
                                            std::string board_id, std::optional<std::string> user_hint);

Task<Result<std::vector<OllamaModel>>> list_ollama_models(SharedStatePtr state);

// The models of an /api/tags answer: entries with a string name, sizes in GB
// rounded to two decimals.
std::vector<OllamaModel> ollama_models_from_tags(const nlohmann::json& answer);
// The page-facing outcome of /api/tags at `address`.
Result<std::vector<OllamaModel>> read_ollama_tags(const std::string& address, const HttpOutcome& outcome);

}  // namespace mokuren
