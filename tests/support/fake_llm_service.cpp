/*
 * Imitates several language-model HTTP APIs by registering routes on an embedded FakeBoardService,
 * which does the networking and the recording. A request reaches its route's handler, which calls
 * Impl::answer: a response set for that route wins, otherwise the standard one is built from the
 * current reply text or model list. That state has its own mutex, apart from the server's, since
 * tests change it while server threads read it.
 */
#include "support/fake_llm_service.h"

#include <map>
#include <mutex>

namespace mokuren::test {

using nlohmann::json;

struct FakeLlmService::Impl {
  FakeBoardService server;
  mutable std::mutex m;
  std::string reply = "テスト返信です。";
  std::map<Route, FakeResponse> answers;
  json models = json::array();

  // standard runs after the lock is released, because the standard answers lock m themselves and
  // the mutex is not recursive.
  FakeResponse answer(Route route, const std::function<FakeResponse()>& standard) {
    {
      std::lock_guard g(m);
      auto it = answers.find(route);
      if (it != answers.end()) return it->second;
    }
    return standard();
  }
  std::string current_reply() {
    std::lock_guard g(m);
    return reply;
  }
};

// The handlers capture the Impl pointer, as they use nothing of the outer object. They read the
// reply per request, so set_reply affects the next answer.
FakeLlmService::FakeLlmService() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->server.route("POST", "/api/chat", [impl](const RecordedRequest&) {
    return impl->answer(Route::ollama_chat,
                        [impl] { return FakeResponse::json(ollama_answer(impl->current_reply())); });
  });
  impl->server.route("GET", "/api/tags", [impl](const RecordedRequest&) {
    return impl->answer(Route::ollama_tags, [impl] {
      std::lock_guard g(impl->m);
      return FakeResponse::json(json{{"models", impl->models}});
    });
  });
  impl->server.route("POST", "/v1/chat/completions", [impl](const RecordedRequest&) {
    return impl->answer(Route::openai_chat,
                        [impl] { return FakeResponse::json(openai_answer(impl->current_reply())); });
  });
  // The model name is part of the path, so the route stops before it and any model is accepted.
  impl->server.route("POST", "/v1beta/models/", [impl](const RecordedRequest&) {
    return impl->answer(Route::gemini_generate,
                        [impl] { return FakeResponse::json(gemini_answer(impl->current_reply())); });
  });
}

FakeLlmService::~FakeLlmService() = default;

std::string FakeLlmService::base_url() const { return impl_->server.base_url(); }
// The "/v1" is included, so a client that appends "/chat/completions" meets the route above.
std::string FakeLlmService::openai_base_url() const { return impl_->server.base_url() + "/v1"; }

void FakeLlmService::set_reply(std::string text) {
  std::lock_guard g(impl_->m);
  impl_->reply = std::move(text);
}

void FakeLlmService::set_answer(Route route, std::optional<FakeResponse> response) {
  std::lock_guard g(impl_->m);
  if (response) {
    impl_->answers[route] = std::move(*response);
  } else {
    impl_->answers.erase(route);
  }
}

void FakeLlmService::set_models(json models) {
  std::lock_guard g(impl_->m);
  impl_->models = std::move(models);
}

std::vector<RecordedRequest> FakeLlmService::requests() const { return impl_->server.requests(); }
std::size_t FakeLlmService::request_count() const { return impl_->server.request_count(); }

// Searches a copy of the record from the newest entry back. rfind with position 0 can match only
// at the start, so it is a prefix test.
std::optional<RecordedRequest> FakeLlmService::last_request(const std::string& path_prefix) const {
  auto all = requests();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->path.rfind(path_prefix, 0) == 0) return *it;
  }
  return std::nullopt;
}

json FakeLlmService::ollama_answer(const std::string& text) {
  return json{{"model", "fake"}, {"message", {{"role", "assistant"}, {"content", text}}}, {"done", true}};
}

json FakeLlmService::openai_answer(const std::string& text) {
  return json{{"id", "chatcmpl-fake"},
              {"choices", json::array({json{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}})}};
}

// The text "hi" gives {"candidates":[{"content":{"role":"model","parts":[{"text":"hi"}]}}]}.
json FakeLlmService::gemini_answer(const std::string& text) {
  return json{{"candidates",
               json::array({json{{"content", {{"role", "model"}, {"parts", json::array({json{{"text", text}}})}}}}})}};
}

}  // namespace mokuren::test
