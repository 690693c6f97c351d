#pragma once
// What the automation tests share: a fake board service and a fake language
// model on 127.0.0.1, an in-memory credential store holding the service
// token, a fresh bridge folder, and a real state with real HTTP clients
// behind a dispatch harness.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/state.h"
#include "support/dispatch_harness.h"
#include "support/fake_board_service.h"
#include "support/fake_llm_service.h"

namespace mokuren::test {

class AutomationEnv {
 public:
  explicit AutomationEnv(const char* tag);
  ~AutomationEnv();

  FakeBoardService& board() { return *board_; }
  FakeLlmService& llm() { return *llm_; }
  DispatchHarness& harness() { return *harness_; }
  SharedStatePtr state() { return harness_->state(); }
  AppHandle app() { return harness_->app(); }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path bridge() const { return home_ / "bridge"; }

  AppState snapshot();
  void edit(const std::function<void(AppState&)>& change);
  // Log messages newest first.
  std::vector<std::string> log_messages();

 private:
  std::filesystem::path home_;
  std::unique_ptr<FakeBoardService> board_;
  std::unique_ptr<FakeLlmService> llm_;
  std::unique_ptr<DispatchHarness> harness_;
};

std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::string& bytes);
// Names of the entries directly in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

}  // namespace mokuren::test
