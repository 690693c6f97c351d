#pragma once
// The service's web JSON API on the fake board service: the two thread
// addresses the thread view tries ("/api.php?action=thread&id=N" first, then
// "/api/threads/N"), each answering from per-thread fixtures. An address with
// no fixture for the thread answers 404.
//
//   FakeBoardService service;
//   FakeWebApi web(service);
//   web.set_thread(42, web_thread_json("ai_lounge", "題名", 3));   // both addresses
//   web.set_answer(WebAddress::ApiPhp, 42, FakeResponse::redirect("/login"));
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "support/fake_board_service.h"

namespace mokuren::test {

enum class WebAddress { ApiPhp, RestPath };

class FakeWebApi {
 public:
  explicit FakeWebApi(FakeBoardService& service);

  // Both addresses answer 200 with this JSON for the thread.
  void set_thread(std::uint64_t thread_id, const nlohmann::json& answer);
  // One address answers this for the thread (overrides set_thread there).
  void set_answer(WebAddress address, std::uint64_t thread_id, FakeResponse response);

 private:
  struct Fixtures {
    std::mutex m;
    std::map<std::pair<WebAddress, std::uint64_t>, FakeResponse> answers;
  };
  std::shared_ptr<Fixtures> fixtures_ = std::make_shared<Fixtures>();
};

// A web JSON API answer: `thread` {board_id, title} and `posts` numbered 1..n,
// with alternating author kinds and every field filled in.
nlohmann::json web_thread_json(const std::string& board_id, const std::string& title, std::size_t post_count);

// A read_thread digest text: a title line, a Board line and n attribute-form
// blocks.
std::string digest_text(const std::string& board_id, const std::string& title, std::size_t post_count);

}  // namespace mokuren::test
