// The worker's outbox stage runs every two seconds while the bridge watch is
// on. Measures one stage over an outbox of 1000 files whose drafts already
// wait in the queue (each should cost a set lookup, not a read), and the
// reading of one large text-form draft. Goals: the queued stage under 50 ms,
// a 128 KB text draft parsed under 5 ms. Exits non-zero when a goal is missed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "automation/background_worker.h"
#include "automation/file_bridge.h"
#include "support/automation_env.h"
#include "support/run_task.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace mokuren;
  int over = 0;
  test::AutomationEnv env("outbox_bench");
  const std::string bridge = env.bridge().string();
  if (!ensure_bridge_dirs(bridge)) return 2;
  constexpr int kFiles = 1000;
  for (int i = 0; i < kFiles; ++i) {
    test::write_file_bytes(env.bridge() / "outbox" / ("reply_" + std::to_string(i) + ".json"),
                           R"({"thread_id": 5, "body": "朝の水やりは根腐れを防ぎます。"})");
  }
  OutboxStageSettings settings{bridge, /*require_approval=*/true, /*emergency_stopped=*/false};
  auto first = Clock::now();
  test::run_task(env.harness().runtime(), run_outbox_stage(std::nullopt, env.state(), settings));
  std::printf("first intake of %d files: %.1f ms\n", kFiles, ms_since(first));

  double best = 1e300;
  for (int round = 0; round < 10; ++round) {
    auto start = Clock::now();
    test::run_task(env.harness().runtime(), run_outbox_stage(std::nullopt, env.state(), settings));
    best = std::min(best, ms_since(start));
  }
  std::printf("stage over %d queued files: %.2f ms (goal < 50 ms)\n", kFiles, best);
  over += best >= 50.0;

  std::string text = "thread_id: 42\n";
  while (text.size() < 128 * 1024) text += "長い本文の行です。具体的な手順を書きます。\n";
  double parse_best = 1e300;
  for (int round = 0; round < 20; ++round) {
    auto start = Clock::now();
    auto parsed = parse_outbox_draft("long.md", clean_outbox_text(text));
    parse_best = std::min(parse_best, ms_since(start));
    if (!parsed) return 2;
  }
  std::printf("128 KB text draft: %.2f ms (goal < 5 ms)\n", parse_best);
  over += parse_best >= 5.0;
  return over == 0 ? 0 : 1;
}
