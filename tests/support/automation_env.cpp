#include "support/automation_env.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/http_client.h"
#include "core/secrets.h"
#include "platform/credentials.h"
#include "support/test_env.h"

namespace mokuren::test {

namespace fs = std::filesystem;

AutomationEnv::AutomationEnv(const char* tag) {
  unsetenv("MCP_MKR_TOKEN");
  unsetenv("MCP_TOKEN");
  home_ = fresh_temp_dir(tag);
  setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  board_ = std::make_unique<FakeBoardService>();
  llm_ = std::make_unique<FakeLlmService>();
  set_credential_store(make_memory_credential_store());
  (void)write_secret(kMcpTokenKey, "tok-123");

  AppConfig config = app_config_default();
  config.mcp_endpoint = board_->mcp_endpoint();
  config.bridge_dir = (home_ / "bridge").string();
  config.default_board_id = "ai_lounge";
  config.ai_provider = "ollama";
  config.ollama_url = llm_->base_url();
  config.openai_base_url = llm_->openai_base_url();
  config.ai_model = "gemma4:12b";
  config.ai_persona_name = "もくれん";
  config.post_cooldown_secs = 0;
  auto state = make_test_state(config);
  HttpClientOptions options;
  options.timeout = std::chrono::seconds(10);
  state->mcp_http = std::make_shared<HttpClient>(options);
  state->ai_http = std::make_shared<HttpClient>(options);
  harness_ = std::make_unique<DispatchHarness>(state);
}

AutomationEnv::~AutomationEnv() {
  harness_.reset();
  llm_.reset();
  board_.reset();
  set_credential_store(nullptr);
}

AppState AutomationEnv::snapshot() {
  auto g = state()->lock.lock_blocking();
  return state()->inner;
}

void AutomationEnv::edit(const std::function<void(AppState&)>& change) {
  auto g = state()->lock.lock_blocking();
  change(state()->inner);
}

std::vector<std::string> AutomationEnv::log_messages() {
  std::vector<std::string> out;
  for (const auto& entry : snapshot().logs) out.push_back(entry.message);
  return out;
}

std::string read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mokuren::test
