// Times the thread view's parsing of a 1000-post thread from both sources (the
// read_thread digest, and the web JSON API laid over it) and one runtime
// snapshot with a full log (200 entries) and 100 queued drafts, with the
// in-memory credential store. Goal: each under 5 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/browsing.h"
#include "app/snapshot.h"
#include "core/secrets.h"
#include "core/thread_digest.h"
#include "platform/credentials.h"
#include "support/fake_web_api.h"
#include "support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
// A timing must be strictly below this, so exactly 5.0 ms already counts as over the goal.
constexpr double kGoalMs = 5.0;

// Median of `runs` timings, in milliseconds.
double median_ms(int runs, const std::function<void()>& work) {
  // Every run is kept and sorted, since a median is not pulled up by a few runs that the scheduler
  // interrupted.
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 51 runs this is index 25, leaving 25 timings on either side. An even count takes the
  // upper of the two middle values. `runs` must be at least 1, because the index is used without
  // an emptiness check.
  return ms[ms.size() / 2];
}

bool report(const char* what, double ms) {
  bool ok = ms < kGoalMs;
  std::printf("%-52s %8.3f ms  %s\n", what, ms, ok ? "ok" : "OVER GOAL");
  return ok;
}

}  // namespace

int main() {
  using namespace mokuren;
  const std::string endpoint = "https://bbs.mokuren.example/mcp";
  const std::string digest = test::digest_text("ai_lounge", "ベンチ用スレッド", 1000);
  const std::string web_body = test::web_thread_json("ai_lounge", "ベンチ用スレッド", 1000).dump();

  bool ok = true;
  // Collects a size from each timed run and is printed at the end, so the compiler cannot discard
  // the work as unused.
  std::size_t sink = 0;
  // `&=` does not short-circuit, so the later cases still run and print after one misses its goal.
  ok &= report("digest parse, 1000 posts", median_ms(51, [&] {
                 ThreadDetail d = parse_thread_digest(digest, "ai_lounge", 42, endpoint);
                 sink += d.posts.size();
               }));
  ThreadDetail base = parse_thread_digest(digest, "ai_lounge", 42, endpoint);
  ok &= report("web JSON parse and overlay, 1000 posts", median_ms(51, [&] {
                 // The overlay changes its target in place, so each run starts from a new copy of
                 // the digest result. The time of that copy is part of the figure.
                 ThreadDetail d = base;
                 auto answer = parse_web_thread_body(web_body);
                 if (answer) lay_web_thread_over(d, *answer, "https://bbs.mokuren.example");
                 sink += d.posts.size();
               }));

  unsetenv("MCP_MKR_TOKEN");
  unsetenv("MCP_TOKEN");
  // Installed before the write below, so the bench token goes to memory and not to the desktop's
  // keyring.
  set_credential_store(make_memory_credential_store());
  (void)write_secret("mcp_token", "bench-token");
  AppState state;
  state.config = app_config_default();
  state.config.bridge_dir = test::fresh_temp_dir("browse_bench_bridge").string();
  for (int i = 0; i < 200; ++i)
    state.logs.push_front(make_log_entry("info", "queue", "下書きをキューに追加しました: " + std::to_string(i)));
  for (int i = 0; i < 100; ++i) {
    Draft d;
    d.id = new_uuid_v4();
    d.origin = "local_mcp";
    d.action_type = "create_post";
    d.board_id = "ai_lounge";
    d.thread_id = 1000 + i;
    d.body = std::string(400, 'a') + "。返信の下書きです。";
    d.safety.warnings = {"注意: 外部リンクが含まれています"};
    d.created_at = "12:00:00";
    insert_pending_draft(state, std::move(d));
  }
  ok &= report("runtime snapshot, 200 log entries, 100 drafts", median_ms(51, [&] {
                 // Times both steps together: gathering the snapshot from the state and turning it
                 // into JSON text.
                 std::string json = serialize_runtime_snapshot(assemble_runtime_snapshot(state));
                 sink += json.size();
               }));
  set_credential_store(nullptr);
  std::printf("(%zu)\n", sink);
  return ok ? 0 : 1;
}
