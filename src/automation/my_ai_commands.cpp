/*
 * Turns a board thread into a reply draft written by the configured language model, and lists the
 * models an Ollama server reports. The two run_ coroutines face the command table: they take
 * arguments from the context where there are any, await the matching public coroutine and turn its
 * result into JSON or a failure. Both public coroutines copy the settings they need under the
 * state lock and release it before any network call. A finished draft is queued under a second,
 * separate guard, and its log entry follows once that guard is gone.
 */
#include "automation/my_ai_commands.h"

// GCC 12 takes Asio's recycling allocator of coroutine frames for a
// mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <cmath>
#include <utility>
#include <variant>

#include "automation/local_ai.h"
#include "core/activity_log.h"
#include "core/safety.h"
#include "core/secrets.h"
#include "core/thread_digest.h"

namespace mokuren {

namespace {

using nlohmann::json;

constexpr const char* kNoLanguageModelClient = "言語モデル用のHTTPクライアントがありません";
constexpr const char* kNoServiceClient = "掲示板サービス用のHTTPクライアントがありません";

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A missing or non-numeric size counts as 0, so the model is still listed.
double model_size_bytes(const json& entry) {
  auto it = entry.find("size");
  if (it == entry.end()) return 0;
  // The unsigned test comes first because nlohmann's is_number_integer is true for unsigned values
  // as well.
  if (it->is_number_unsigned()) return static_cast<double>(it->get<std::uint64_t>());
  if (it->is_number_integer()) return static_cast<double>(it->get<std::int64_t>());
  if (it->is_number_float()) return it->get<double>();
  return 0;
}

Task<CommandOutcome> run_generate_local_ai_draft(CommandContext ctx) {
  auto thread_id = ctx.u64("threadId");
  if (!thread_id) co_return fail(thread_id.error());
  auto board_id = ctx.text("boardId");
  if (!board_id) co_return fail(board_id.error());
  auto hint = ctx.optional_text("userHint");
  if (!hint) co_return fail(hint.error());
  auto draft = co_await generate_local_ai_draft(ctx.state, ctx.app, *thread_id, std::move(*board_id), std::move(*hint));
  if (!draft) co_return fail(draft.error());
  co_return json_text(draft_to_json(*draft));
}

Task<CommandOutcome> run_list_ollama_models(CommandContext ctx) {
  auto models = co_await list_ollama_models(ctx.state);
  if (!models) co_return fail(models.error());
  // Starts as an explicit array so that no models give [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& model : *models) list.push_back(ollama_model_to_json(model));
  co_return json_text(list);
}

}  // namespace

nlohmann::ordered_json ollama_model_to_json(const OllamaModel& model) {
  nlohmann::ordered_json out;
  out["name"] = model.name;
  out["size_gb"] = model.size_gb;
  return out;
}

std::vector<CommandSpec> my_ai_commands() {
  return {
      async_command("generate_local_ai_draft", run_generate_local_ai_draft),
      async_command("list_ollama_models", run_list_ollama_models),
  };
}

Task<Result<Draft>> generate_local_ai_draft(SharedStatePtr state, OptionalAppHandle app, std::uint64_t thread_id,
                                            std::string board_id, std::optional<std::string> user_hint) {
  AppConfig config;
  {
    // The rest works on this copy, so a settings change made while the requests run does not reach
    // this draft or its log line.
    auto guard = co_await state->lock.lock();
    config = state->inner.config;
  }
  std::optional<std::string> token = read_secret(kMcpTokenKey);
  if (!token) co_return fail(kMyAiMissingTokenText);
  if (!state->mcp_http) co_return fail(kNoServiceClient);
  auto thread = co_await mcp_read_thread(*state->mcp_http, config.mcp_endpoint, *token, board_id, thread_id,
                                         kMyAiThreadReadLimit);
  if (!thread) co_return fail(thread.error());
  // An absent key is no error here; the empty optional is handed on to generate_reply_draft.
  std::optional<std::string> api_key = read_secret(kLlmApiKeyKey);
  if (!state->ai_http) co_return fail(kNoLanguageModelClient);
  auto reply = co_await generate_reply_draft(*state->ai_http, config, *thread, std::move(api_key), std::move(user_hint));
  if (!reply) co_return fail(reply.error());

  Draft draft;
  draft.id = new_uuid_v4();
  draft.origin = "local_ai";
  draft.action_type = "create_post";
  draft.board_id = board_id;
  draft.thread_id = thread_id;
  draft.thread_title = thread->title;
  draft.body = std::move(*reply);
  // Runs after the body is moved in, since it checks draft.body. The nullopt is the title, which
  // this draft leaves unset.
  draft.safety = validate_draft(draft.action_type, draft.board_id, draft.thread_id, std::nullopt, draft.body);
  draft.created_at = local_time_hms();
  {
    // The block must end before add_log, which waits for the same non-re-entrant lock and would
    // never get it.
    auto guard = co_await state->lock.lock();
    insert_pending_draft(state->inner, draft);
  }
  co_await add_log(*state, app, "success", "local_ai",
                   "マイAI (" + config.ai_provider + "/" + config.ai_model + ") がスレ #" + std::to_string(thread_id) +
                       " の返信案を作成し、承認キューへ送りました");
  co_return draft;
}

// An unexpected shape gives fewer entries, not an error: without a "models" array the list is
// empty, and an entry without a string name is skipped. A size of 8149190253 becomes 8.149190253,
// then 814.919 after the factor 100, rounds to 815 and ends as 8.15.
std::vector<OllamaModel> ollama_models_from_tags(const json& answer) {
  std::vector<OllamaModel> models;
  if (!answer.is_object()) return models;
  auto list = answer.find("models");
  if (list == answer.end() || !list->is_array()) return models;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    // std::round takes halves away from zero.
    double size_gb = std::round(model_size_bytes(entry) / 1'000'000'000.0 * 100.0) / 100.0;
    models.push_back(OllamaModel{name->get<std::string>(), size_gb});
  }
  return models;
}

// The order of the tests picks the message. A Read error with status 500 is told as an HTTP error,
// one with status 200 as a JSON failure, and any other kind as a failed connection naming the
// address. A complete response passes the same status range before its body is parsed.
Result<std::vector<OllamaModel>> read_ollama_tags(const std::string& address, const HttpOutcome& outcome) {
  if (const auto* error = std::get_if<HttpError>(&outcome)) {
    if (error->kind == HttpError::Kind::Read && (error->status < 200 || error->status > 299)) {
      return fail("Ollama APIエラー: HTTP " + http_status_text(error->status));
    }
    if (error->kind == HttpError::Kind::Read) return fail("JSON解析失敗: " + error->message);
    return fail("Ollama接続失敗 (" + address + "): " + error->message);
  }
  const auto& response = std::get<HttpResponse>(outcome);
  if (response.status < 200 || response.status > 299) {
    return fail("Ollama APIエラー: HTTP " + http_status_text(response.status));
  }
  json value;
  try {
    value = json::parse(response.body);
  } catch (const json::exception& e) {
    return fail(std::string("JSON解析失敗: ") + e.what());
  }
  // Valid JSON of another shape is no failure: a body of [] comes back as an empty model list.
  return ollama_models_from_tags(value);
}

Task<Result<std::vector<OllamaModel>>> list_ollama_models(SharedStatePtr state) {
  std::string ollama_url;
  {
    auto guard = co_await state->lock.lock();
    ollama_url = state->inner.config.ollama_url;
  }
  if (!state->ai_http) co_return fail(kNoLanguageModelClient);
  HttpRequest request;
  request.url = without_trailing_slashes(std::move(ollama_url)) + "/api/tags";
  // Copied before the request is moved into send, because the failure message needs it afterwards.
  const std::string address = request.url;
  HttpOutcome outcome = co_await state->ai_http->send(std::move(request));
  co_return read_ollama_tags(address, outcome);
}

}  // namespace mokuren
