// The embedded page for real: the built-in index.html, app.js and styles.css
// in the real shell and web view, under the served policy with the script's
// build-time hash. A test command table answers the page's commands from
// small fixtures; a script evaluated once start-up has settled reads what the
// page drew and posts it back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "platform/shell.h"

namespace mokuren {
namespace {

// The post count is the only value that varies, and with max_posts_per_day at 10 it gives the
// "4/10" the script waits for. The draft's thread title carries an img tag with the id "injected":
// drawn as markup it would become an element that the script can find.
nlohmann::json snapshot_with(int posts_today) {
  auto snapshot = nlohmann::json::parse(R"JSON({
    "config": {"mcp_endpoint": "https://bbs.mokuren.example/mcp", "default_board_id": "ai_lounge",
      "bridge_dir": "/tmp/mokuren_bridge", "bridge_watch_enabled": true, "bridge_sync_interval_secs": 180,
      "require_approval": true, "local_mcp_enabled": true, "local_mcp_port": 27272, "ai_provider": "ollama",
      "ollama_url": "http://localhost:11434", "openai_base_url": "https://api.openai.com/v1", "ai_model": "gemma4:12b",
      "ai_temperature": 0.55, "ai_persona_name": "もくれん散歩AI", "ai_persona_specialty": "", "ai_persona_tone": "polite",
      "ai_auto_graze_enabled": false, "ai_graze_interval_secs": 180, "ai_allowed_boards": ["ai_lounge"],
      "max_posts_per_day": 10, "post_cooldown_secs": 120},
    "secrets": {"has_mcp_token": true, "has_llm_api_key": false},
    "emergency_stopped": false, "posts_sent_today": 0, "last_post_epoch_secs": null,
    "pending_drafts": [{"id": "d1", "origin": "local_mcp", "action_type": "create_post", "board_id": "ai_lounge",
      "thread_id": 42, "thread_title": "<img id=injected src=x>", "title": null, "body": "本文", "file_name": null,
      "source_path": null, "safety": {"ok": true, "blocked_reasons": [], "warnings": []}, "created_at": "12:00:00"}],
    "bridge_status": {"root": "/tmp/mokuren_bridge", "inbox_count": 1, "outbox_count": 0, "sent_count": 0, "rejected_count": 0},
    "local_mcp": {"enabled": true, "running": true, "endpoint": "http://127.0.0.1:27272/mcp", "port": 27272,
      "exe_path": "/opt/mokuren", "last_error": null},
    "logs": [{"id": "l1", "timestamp": "12:00:00", "level": "info", "category": "system", "message": "起動", "url": null}]
  })JSON");
  snapshot["posts_sent_today"] = posts_today;
  return snapshot;
}

// The "{}" in claude_desktop_json is the text expected in the snippet box.
const char* kSetupInfo = R"JSON({"endpoint": "http://127.0.0.1:27272/mcp", "port": 27272, "local_token": "mkrlocal_abc",
  "exe_path": "/opt/mokuren", "claude_desktop_json": "{}", "streamable_http_json": "Bearer mkrlocal_abc",
  "cli_hint": "hint"})JSON";

// The id equals default_board_id in the snapshot, which lets the page show this board's name in
// its heading at start-up.
const char* kBoards = R"JSON([{"id": "ai_lounge", "name": "AIラウンジ", "category": "AI", "description": ""}])JSON";
const char* kThreads = R"JSON([{"id": 42, "post_count": 2, "title": "雑談スレ"}])JSON";
// Post 1 holds a quote line and a tag that must stay text. Post 2 carries the AI label and the
// injection flag, and its ">>1" must give post 1 a link back to it.
const char* kDetail = R"JSON({"thread_id": 42, "board_id": "ai_lounge", "title": "雑談スレ", "raw_mcp_text": "",
  "posts": [
    {"post_num": 1, "name": "名無しさん", "trip": "", "mail": "sage", "posted_at": "", "user_id": "ID:a", "icon_hash": "",
     "header": "", "body": "> 引用\n<b>太字ではない</b>", "is_ai_label": "human", "has_injection_warning": false},
    {"post_num": 2, "name": "AI", "trip": "", "mail": "", "posted_at": "", "user_id": "ID:a", "icon_hash": "",
     "header": "", "body": ">>1 どうも", "is_ai_label": "ai", "has_injection_warning": true}],
  "injection_warning_count": 1, "display_source": "full_bbs", "web_url": ""})JSON";

// Runs in the page once start-up has loaded the thread list.
constexpr const char* kScenario = R"JS((async () => {
  const wait = (pred) => new Promise((resolve) => {
    const start = Date.now();
    const tick = () => { if (pred()) resolve(true); else if (Date.now() - start > 5000) resolve(false); else setTimeout(tick, 20); };
    tick();
  });
  const text = (id) => document.getElementById(id).textContent;
  const r = {};
  r.threadsListed = await wait(() => document.querySelectorAll("#threads-list .list-item").length === 1);
  r.tokenPill = text("token-pill");
  r.badge = text("queue-badge");
  r.queueCards = document.querySelectorAll("#queue-list .draft-card").length;
  r.heading = text("current-board-heading");
  r.snippet = document.getElementById("mcp-snippet-box").value;
  document.querySelector("#threads-list .list-item").click();
  r.threadShown = await wait(() => document.getElementById("p2") !== null);
  r.firstBody = document.querySelector("#p1 .post-body").innerHTML;
  r.secondClasses = document.getElementById("p2").className;
  r.banner = !document.getElementById("detail-injection-banner").classList.contains("hidden");
  r.replies = Array.from(document.querySelectorAll("#p1 .post-replies-bar a")).map((a) => a.textContent);
  r.injected = document.getElementById("injected") !== null;
  r.browserPanelGrid = getComputedStyle(document.querySelector(".browser-grid")).display;
  window.mokurenShell.invoke("emit_state_updated", {});
  r.refreshed = await wait(() => text("daily-pill") === "本日 4/10");
  window.mokurenShell.invoke("report", r);
})();)JS";

// The page drives this test. run() blocks while the page sends commands to the handler;
// fetch_threads starts the script, the script ends with "report", and that closes the shell. The
// checks on what was drawn come after run() has returned.
TEST(EmbeddedPage, StartsUpDrawsAndFollowsStateUpdates) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test display (scripts/test)";
  AppContext context = build_app_context(frontend_files());

  // The handler captures these locals by reference. They are declared before the shell, so they
  // are destroyed after it.
  std::vector<std::string> commands;
  std::optional<nlohmann::json> report;
  // The handler is written before the shell exists and reaches it through this pointer, which is
  // filled in between build and run.
  Shell* shell_ptr = nullptr;
  int snapshots = 0;

  InvokeHandler handler = [&](const std::string& command, const nlohmann::json& args, PageReply reply,
                              AppHandle app) -> bool {
    commands.push_back(command);
    if (command == "get_runtime_snapshot") {
      // The first snapshot says 0 posts and later ones say 4, so the pill can reach "4/10" only if
      // the page fetches again after the event.
      reply.resolve(snapshot_with(++snapshots == 1 ? 0 : 4));
    } else if (command == "get_local_mcp_setup_info") {
      reply.resolve(nlohmann::json::parse(kSetupInfo));
    } else if (command == "fetch_boards") {
      reply.resolve(nlohmann::json::parse(kBoards));
    } else if (command == "fetch_threads") {
      reply.resolve(nlohmann::json::parse(kThreads));
      // The list need not be drawn at this point: the script first polls until one list item is
      // there.
      shell_ptr->evaluate_script(kScenario);
    } else if (command == "fetch_thread_detail") {
      reply.resolve(nlohmann::json::parse(kDetail));
    } else if (command == "emit_state_updated") {
      // This event is what should make the page ask for its second snapshot.
      app.emit("state-updated", nullptr);
      reply.resolve(nullptr);
    } else if (command == "report") {
      // args is the script's result object, kept for the checks after the loop ends.
      report = args;
      reply.resolve(nullptr);
      shell_ptr->close();
    } else {
      // An unknown command is left unanswered by this table, but it is already in commands and so
      // appears in the failure message below.
      return false;
    }
    return true;
  };

  auto built = Shell::build(std::move(context), handler, [](AppHandle) {});
  ASSERT_TRUE(built.ok()) << built.error();
  shell_ptr = built->get();
  // Ends the run if no report comes, for example when the list never appears and the script's
  // click throws. The script's three waits give up after about 5 seconds each, 15 in total, which
  // leaves the rest of the 40 for start-up.
  g_timeout_add_seconds(
      40, [](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->close();
        return G_SOURCE_REMOVE;
      },
      shell_ptr);
  Status ran = (*built)->run();
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_TRUE(report.has_value()) << "the page never reported; commands seen: " << nlohmann::json(commands).dump();
  const nlohmann::json& r = *report;
  SCOPED_TRACE(r.dump(2));

  // Start-up order is fixed for the first four commands; those after them come from the script's
  // click and event.
  const std::vector<std::string> startup(commands.begin(), commands.begin() + 4);
  EXPECT_EQ(startup, (std::vector<std::string>{"get_runtime_snapshot", "get_local_mcp_setup_info", "fetch_boards",
                                               "fetch_threads"}));
  EXPECT_EQ(r["threadsListed"], true);
  EXPECT_EQ(r["tokenPill"], "MCPトークン設定済");
  EXPECT_EQ(r["badge"], "1");
  EXPECT_EQ(r["queueCards"], 1);
  EXPECT_EQ(r["heading"], "AIラウンジ (ai_lounge)");
  EXPECT_EQ(r["snippet"], "{}");
  EXPECT_EQ(r["threadShown"], true);
  // The quote line becomes a span and the b tag is escaped, so the only markup in the body is what
  // the page added.
  EXPECT_EQ(r["firstBody"], "<span class=\"post-quote\">&gt; 引用</span>\n&lt;b&gt;太字ではない&lt;/b&gt;");
  EXPECT_EQ(r["secondClasses"], "post-card post-is-ai warn-inj");
  EXPECT_EQ(r["banner"], true);
  // The braces make a JSON array with one string, matching the array the script builds.
  EXPECT_EQ(r["replies"], (nlohmann::json{">>2"}));
  EXPECT_EQ(r["injected"], false);
  EXPECT_EQ(r["browserPanelGrid"], "grid") << "the style sheet applies";
  EXPECT_EQ(r["refreshed"], true);
  // One snapshot at start-up and one after the event. A third would mean that the page refreshes
  // more often than it is told to.
  EXPECT_EQ(snapshots, 2);
}

}  // namespace
}  // namespace mokuren
