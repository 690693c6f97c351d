// Window-mode start-up: the program's steps in their fixed order, then the
// shell's event loop until the window closes. A failing step that stops the
// program writes its message to standard error and exits non-zero.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/app_config.h"
#include "app/dispatcher.h"
#include "app/entry.h"
#include "automation/background_worker.h"
#include "automation/file_bridge.h"
#include "core/config.h"
#include "core/http_client.h"
#include "core/mcp_client.h"
#include "core/runtime.h"
#include "local_mcp/local_mcp_server.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {
namespace {

[[noreturn]] void stop_startup(const std::string& message) {
  std::cerr << message << std::endl;
  std::_Exit(1);
}

// Builds the application configuration on a thread with an 8 MiB stack and waits for it.
AppContext build_app_context_on_large_stack() {
  struct Job {
    std::optional<AppContext> context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->context = build_app_context(frontend_files());
        } catch (...) {
          job->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) stop_startup("the generated application configuration failed during its creation");
  return std::move(*job.context);
}

}  // namespace

LogEntry startup_log_entry() {
  return make_log_entry("info", "system",
                        std::string("もくれんAI専ブラ v1.1 (") + kShellName +
                            " v2) を起動しました。安全ハーネス（DLP/YMYL/承認キュー/ローカルMCP）が有効です。");
}

int run_gui() {
  // 1. Settings: the defaults on any failure of the file.
  AppConfig config = load_config();
  // 2. Bridge folder: success or failure, start-up goes on silently.
  (void)ensure_bridge_dirs(config.bridge_dir);
  // 3-5. Posting day (today), the log holding only the start-up entry (placed
  //      directly: no page yet, so no event), and the application state.
  AppState inner = make_initial_app_state(config, startup_log_entry());
  // 6. Board clients (the builder stops the program with its own message).
  BoardHttpClients boards = build_board_http_clients();
  // 7. Language-model client.
  std::shared_ptr<HttpClient> ai_http;
  try {
    HttpClientOptions ai;
    ai.timeout = std::chrono::seconds(180);
    ai.user_agent = "MokurenAIClient/1.0";
    ai_http = std::make_shared<HttpClient>(std::move(ai));
  } catch (const std::exception& e) {
    stop_startup(std::string("AI用HTTPクライアント初期化失敗: ") + e.what());
  }
  // 8. Shared state, plus the two references the setup hook hands to its tasks.
  auto shared = std::make_shared<SharedState>();
  shared->mcp_http = std::move(boards.mcp_http);
  shared->browse_http = std::move(boards.browse_http);
  shared->ai_http = std::move(ai_http);
  shared->inner = std::move(inner);
  SharedStatePtr for_server = shared;
  SharedStatePtr for_worker = shared;
  Runtime runtime;  // the shell's multi-threaded runtime: commands and both tasks

  // 9. What the shell is given: the state (through the dispatcher), the setup
  //    hook and the dispatcher.
  InvokeHandler dispatcher = make_invoke_handler(shared, runtime);
  SetupHook setup_hook = [&runtime, for_server, for_worker](AppHandle app) mutable {
    AppHandle server_app = app;
    AppHandle worker_app = app;
    // 12.1 The loopback MCP server (it ends at once when local MCP is off).
    runtime.spawn(run_local_mcp_server(std::move(for_server), server_app));
    // 12.2 The background worker (it never ends).
    runtime.spawn(run_background_worker(std::move(for_worker), worker_app));
    for_server.reset();
    for_worker.reset();
  };

  // 10. Application configuration, on its own 8 MiB thread.
  AppContext context = build_app_context_on_large_stack();

  // 11. The shell.
  auto shell = Shell::build(std::move(context), std::move(dispatcher), std::move(setup_hook));
  if (!shell) stop_startup("もくれんAI専ブラの起動中にエラーが発生しました: " + shell.error());

  // 12-13. The event loop: main window, setup hook, then until the window closes.
  Status ran = (*shell)->run();
  if (!ran) stop_startup(ran.error());
  // Running commands and both tasks are abandoned where they stand; nothing is saved.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace mokuren
