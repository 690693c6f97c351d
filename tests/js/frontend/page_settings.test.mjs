// My-AI, outside-AI bridge and settings screens: the settings record built
// from the fields, secrets, the connection test, Ollama models, the local MCP
// snippets and the bridge actions.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageSuite, settle, calls } from "./harness.mjs";
import { snapshot, standardFixtures, config, setupInfo, LOCAL_TOKEN } from "./fixtures.mjs";

const suite = pageSuite();

async function withPage(extra, fn, snap = snapshot()) {
  const fixtures = standardFixtures({ get_runtime_snapshot: { ok: snap }, save_app_config: { ok: {} }, save_secrets: { ok: {} }, ...extra });
  await suite.withPage(fixtures, (page) => fn(page));
}

// Records what the page writes to the clipboard, or refuses it.
async function fakeClipboard(page, { refuse = false } = {}) {
  await page.evaluate((refuseCopy) => {
    window.__copied = [];
    navigator.clipboard.writeText = async (text) => {
      if (refuseCopy) throw new DOMException("denied", "NotAllowedError");
      window.__copied.push(text);
    };
    document.execCommand = (cmd) => {
      const el = document.activeElement;
      window.__copied.push(cmd + ":" + el.value.substring(el.selectionStart, el.selectionEnd));
      return true;
    };
  }, refuse);
}

const MASK = "mkrlocal_" + "•".repeat(20);

test("saving without edits sends the snapshot's whole settings record back", async () => {
  await withPage({}, async (page) => {
    await page.click('.nav-tab[data-tab="graze"]');
    await page.click("#btn-save-graze");
    await settle(page);
    const [args] = await calls(page, "save_app_config");
    assert.deepEqual(Object.keys(args), ["newConfig"]);
    assert.deepEqual(args.newConfig, config());
    assert.equal(await page.textContent("#toast"), "設定を保存しました");
  });
});

test("field values become the settings record: defaults, integers, lists and trimming", async () => {
  const cases = [
    ["#cfg-max-posts-day", "", "max_posts_per_day", 10],
    ["#cfg-max-posts-day", "0", "max_posts_per_day", 10],
    ["#cfg-max-posts-day", "7", "max_posts_per_day", 7],
    ["#cfg-max-posts-day", "-3", "max_posts_per_day", -3],
    ["#cfg-cooldown", "1e3", "post_cooldown_secs", 1],
    ["#cfg-cooldown", "", "post_cooldown_secs", 120],
    ["#cfg-graze-interval", "12.7", "ai_graze_interval_secs", 12],
    ["#cfg-graze-interval", "", "ai_graze_interval_secs", 180],
    ["#cfg-bridge-sync-sec", "", "bridge_sync_interval_secs", 180],
    ["#cfg-local-mcp-port", "", "local_mcp_port", 27272],
    ["#cfg-local-mcp-port", "28000", "local_mcp_port", 28000],
    ["#cfg-allowed-boards", " , , a , , b", "ai_allowed_boards", ["a", "b"]],
    ["#cfg-allowed-boards", "", "ai_allowed_boards", ["ai_lounge"]],
    ["#cfg-mcp-endpoint", "   ", "mcp_endpoint", "https://bbs.mokuren.example/mcp"],
    ["#cfg-mcp-endpoint", " https://other.example/mcp\u3000", "mcp_endpoint", "https://other.example/mcp"],
    ["#cfg-default-board", "", "default_board_id", "ai_lounge"],
    ["#cfg-bridge-dir", "  ", "bridge_dir", "/home/owner/Documents/mokuren_bridge"],
    ["#cfg-ollama-url", "", "ollama_url", "http://localhost:11434"],
    ["#cfg-openai-base", "", "openai_base_url", "https://api.openai.com/v1"],
    ["#cfg-ai-model", "", "ai_model", "gemma4:12b"],
    ["#cfg-persona-name", "", "ai_persona_name", "もくれん散歩AI"],
    ["#cfg-persona-specialty", "  ", "ai_persona_specialty", ""],
  ];
  await withPage({}, async (page) => {
    await page.click('.nav-tab[data-tab="graze"]');
    for (const [selector, typed, key, expected] of cases) {
      const original = await page.inputValue(selector);
      await page.$eval(selector, (el, v) => { el.value = v; }, typed);
      await page.click("#btn-save-graze");
      await settle(page);
      const all = await calls(page, "save_app_config");
      assert.deepEqual(all.at(-1).newConfig[key], expected, `${selector} = ${JSON.stringify(typed)}`);
      await page.$eval(selector, (el, v) => { el.value = v; }, original);
    }
  });
});

test("check boxes, selects and a provider outside the options", async () => {
  await withPage({}, async (page) => {
    assert.equal(await page.inputValue("#cfg-ai-provider"), "", "no option is selected");
    await page.click('.nav-tab[data-tab="bridge"]');
    await page.uncheck("#cfg-bridge-watch");
    await page.uncheck("#cfg-local-mcp-enabled");
    await page.click('.nav-tab[data-tab="graze"]');
    await page.uncheck("#cfg-require-approval");
    await page.check("#cfg-auto-graze");
    await page.selectOption("#cfg-persona-tone", "casual");
    await page.click("#btn-save-graze");
    await settle(page);
    const sent = (await calls(page, "save_app_config"))[0].newConfig;
    assert.deepEqual(
      [sent.ai_provider, sent.bridge_watch_enabled, sent.local_mcp_enabled, sent.require_approval, sent.ai_auto_graze_enabled, sent.ai_persona_tone, sent.ai_temperature],
      ["", false, false, false, true, "casual", 0.7],
    );
  }, snapshot({ config: { ai_provider: "claude", ai_temperature: 0.7 } }));
});

test("a failed save shows its prefix", async () => {
  await withPage({ save_app_config: { err: "設定ファイルを書き込めません" } }, async (page) => {
    await page.click('.nav-tab[data-tab="bridge"]');
    await page.click("#btn-save-bridge");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "設定保存失敗: 設定ファイルを書き込めません");
  });
});

test("settings save: only typed secrets are sent, fields emptied, boards reloaded", async () => {
  await withPage({}, async (page) => {
    await page.click('.nav-tab[data-tab="settings"]');
    await page.click("#btn-save-settings");
    await settle(page);
    assert.deepEqual(await calls(page, "save_secrets"), [], "nothing typed, nothing sent");
    await page.fill("#secret-llm-key", "  sk-test-key  ");
    const boardsBefore = (await calls(page, "fetch_boards")).length;
    await page.click("#btn-save-settings");
    await settle(page);
    assert.deepEqual(await calls(page, "save_secrets"), [{ mcpToken: null, llmApiKey: "sk-test-key" }]);
    assert.deepEqual([await page.inputValue("#secret-mcp-token"), await page.inputValue("#secret-llm-key")], ["", ""]);
    assert.equal(await page.textContent("#toast"), "接続設定と認証情報を保存しました");
    assert.equal((await calls(page, "fetch_boards")).length, boardsBefore + 1);
    assert.equal((await calls(page, "save_app_config")).length, 2);
  });
});

test("settings save failure keeps the typed secrets", async () => {
  await withPage({ save_secrets: { err: "資格情報ストアに保存できません" } }, async (page) => {
    await page.click('.nav-tab[data-tab="settings"]');
    await page.fill("#secret-mcp-token", "mcp_tok");
    await page.click("#btn-save-settings");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "保存エラー: 資格情報ストアに保存できません");
    assert.equal(await page.inputValue("#secret-mcp-token"), "mcp_tok");
    assert.deepEqual(await calls(page, "save_secrets"), [{ mcpToken: "mcp_tok", llmApiKey: null }]);
  }, snapshot({ secrets: { has_mcp_token: false, has_llm_api_key: false } }));
});

test("the secret fields are never filled from the snapshot", async () => {
  await withPage({}, async (page) => {
    assert.deepEqual(await page.$$eval("#secret-mcp-token, #secret-llm-key", (els) => els.map((e) => [e.type, e.value, e.autocomplete])), [
      ["password", "", "off"],
      ["password", "", "off"],
    ]);
  });
});

test("connection test: the result line and the toast", async () => {
  await withPage({ test_mcp_connection: [{ ok: ["list_boards", "read_thread"] }, { err: "HTTP 401 Unauthorized" }] }, async (page) => {
    await page.click('.nav-tab[data-tab="settings"]');
    await page.fill("#cfg-mcp-endpoint", "https://typed.example/mcp");
    await page.click("#btn-test-mcp");
    await settle(page);
    assert.equal(await page.textContent("#mcp-test-result"), "✅ 接続成功 (利用可能ツール: list_boards, read_thread)");
    assert.equal(await page.textContent("#toast"), "Mokuren Remote MCP への疎通を確認しました");
    await page.click("#btn-test-mcp");
    await settle(page);
    assert.equal(await page.textContent("#mcp-test-result"), "❌ 接続失敗: HTTP 401 Unauthorized");
    assert.equal(await page.textContent("#toast"), "疎通失敗: HTTP 401 Unauthorized");
    assert.deepEqual(await calls(page, "test_mcp_connection"), [{}, {}], "the saved endpoint is used, not the field");
  });
});

test("Ollama models: empty list, the picker, and a choice copied into the model field", async () => {
  const models = [{ name: "gemma4:12b", size_gb: 7.37 }, { name: "llama3.2:3b", size_gb: 2 }];
  await withPage({ list_ollama_models: [{ ok: [] }, { ok: models }, { err: "接続できません" }] }, async (page) => {
    await page.click('.nav-tab[data-tab="graze"]');
    await page.click("#btn-load-ollama-models");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "ローカル Ollama にモデルが見つかりませんでした");
    assert.equal(await page.isVisible("#ollama-model-picker"), false);
    await page.click("#btn-load-ollama-models");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "Ollama モデル 2件を取得しました");
    assert.deepEqual(await page.$$eval("#ollama-model-picker option", (os) => os.map((o) => [o.value, o.textContent])), [
      ["gemma4:12b", "gemma4:12b (7.37 GB)"],
      ["llama3.2:3b", "llama3.2:3b (2 GB)"],
    ]);
    await page.selectOption("#ollama-model-picker", "llama3.2:3b");
    assert.equal(await page.inputValue("#cfg-ai-model"), "llama3.2:3b");
    await page.click("#btn-load-ollama-models");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "Ollama一覧取得失敗: 接続できません");
  });
});

test("local MCP snippets: masked by default, shown on request, desktop snippet unchanged", async () => {
  await withPage({}, async (page) => {
    await page.click('.nav-tab[data-tab="bridge"]');
    const info = setupInfo();
    assert.equal(await page.inputValue("#mcp-snippet-box"), info.claude_desktop_json);
    await page.selectOption("#mcp-client-preset", "streamable_http");
    assert.equal(await page.inputValue("#mcp-snippet-box"), info.streamable_http_json.replace(LOCAL_TOKEN, MASK));
    await page.selectOption("#mcp-client-preset", "cli_hint");
    const masked = await page.inputValue("#mcp-snippet-box");
    assert.equal(masked, `claude mcp add --transport http mokuren http://127.0.0.1:27272/mcp --header "Authorization: Bearer ${MASK}"`);
    assert.ok(!masked.includes(LOCAL_TOKEN));
    await page.check("#toggle-show-local-token");
    assert.equal(await page.inputValue("#mcp-snippet-box"), info.cli_hint);
    // Copy always copies the real token and fetches the setup first.
    await page.uncheck("#toggle-show-local-token");
    await fakeClipboard(page);
    const before = (await calls(page, "get_local_mcp_setup_info")).length;
    await page.click("#btn-copy-mcp-snippet");
    await settle(page);
    assert.equal((await calls(page, "get_local_mcp_setup_info")).length, before + 1);
    assert.deepEqual(await page.evaluate(() => window.__copied), [info.cli_hint]);
    assert.equal(await page.textContent("#toast"), "実トークン入りのMCP設定をクリップボードへコピーしました");
  });
});

test("snippet copy refused by the clipboard, setup errors and regeneration", async () => {
  const fresh = "mkrlocal_" + "f".repeat(64);
  const extra = {
    get_local_mcp_setup_info: [{ ok: setupInfo() }, { err: "資格情報ストアが使えません" }],
    regenerate_local_mcp_token: [{ ok: setupInfo(fresh) }, { err: "保存できません" }],
  };
  await withPage(extra, async (page) => {
    await page.click('.nav-tab[data-tab="bridge"]');
    await page.selectOption("#mcp-client-preset", "streamable_http");
    await page.click("#btn-regen-local-token");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "ローカルMCP認証トークンを再生成しました");
    assert.equal(await page.inputValue("#mcp-snippet-box"), setupInfo(fresh).streamable_http_json.replace(fresh, MASK));
    await page.click("#btn-regen-local-token");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "トークン再生成失敗: 保存できません");
    await fakeClipboard(page, { refuse: true });
    await page.click("#btn-copy-mcp-snippet");
    await settle(page);
    assert.equal(await page.inputValue("#mcp-snippet-box"), "設定取得エラー: 資格情報ストアが使えません");
    assert.equal(await page.textContent("#toast"), "クリップボードコピーに失敗しました（「トークンを表示」から手動コピーしてください）");
    // The kept setup (the regenerated one) is still what the toggle shows.
    await page.check("#toggle-show-local-token");
    assert.equal(await page.inputValue("#mcp-snippet-box"), setupInfo(fresh).streamable_http_json);
  });
});

test("snippet copy without any setup information copies nothing and says so", async () => {
  const extra = { get_local_mcp_setup_info: [{ err: "起動時の失敗" }, { err: "二度目の失敗" }] };
  await withPage(extra, async (page) => {
    await page.click('.nav-tab[data-tab="bridge"]');
    await fakeClipboard(page);
    await page.click("#btn-copy-mcp-snippet");
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.__copied), []);
    assert.equal(await page.inputValue("#mcp-snippet-box"), "設定取得エラー: 二度目の失敗");
    assert.equal(await page.textContent("#toast"), "クリップボードコピーに失敗しました（「トークンを表示」から手動コピーしてください）");
  });
});

test("saving the local MCP settings saves, then refetches the setup information", async () => {
  await withPage({}, async (page) => {
    await page.click('.nav-tab[data-tab="bridge"]');
    await page.fill("#cfg-local-mcp-port", "28001");
    await page.click("#btn-save-local-mcp");
    await settle(page);
    const order = await page.evaluate(() => window.__fake.calls.map((c) => c.cmd).slice(-3));
    assert.deepEqual(order, ["save_app_config", "get_runtime_snapshot", "get_local_mcp_setup_info"]);
    assert.equal((await calls(page, "save_app_config"))[0].newConfig.local_mcp_port, 28001);
  });
});

test("inbox sync uses the typed board, trimmed, and disables itself while running", async () => {
  const extra = { sync_bridge_inbox_now: [{ ok: 5, hold: true }, { err: "トークン未設定" }] };
  await withPage(extra, async (page) => {
    await page.click('.nav-tab[data-tab="bridge"]');
    await page.fill("#cfg-default-board", "  news  ");
    await page.click("#btn-sync-inbox-now");
    assert.equal(await page.isDisabled("#btn-sync-inbox-now"), true);
    await page.evaluate(() => window.__fake.release("sync_bridge_inbox_now"));
    await settle(page);
    assert.equal(await page.textContent("#toast"), "inbox へ最新 5 スレッドを同期しました");
    assert.equal(await page.isDisabled("#btn-sync-inbox-now"), false);
    await page.fill("#cfg-default-board", "");
    await page.click("#btn-sync-inbox-now");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "同期失敗: トークン未設定");
    assert.equal(await page.isDisabled("#btn-sync-inbox-now"), false);
    assert.deepEqual(await calls(page, "sync_bridge_inbox_now"), [{ boardId: "news" }, { boardId: null }]);
  });
});

test("bridge folder, prompt copy with its fallback, and the portal", async () => {
  const extra = { open_bridge_folder: [{ ok: null }, { err: "フォルダがありません" }] };
  await withPage(extra, async (page) => {
    await page.click('.nav-tab[data-tab="bridge"]');
    await page.click("#btn-open-bridge-folder");
    await settle(page);
    assert.equal(await page.isVisible("#toast"), false, "success shows nothing");
    await page.click("#btn-open-bridge-folder");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "フォルダ起動失敗: フォルダがありません");

    const prompt = await page.inputValue("#muse-prompt-box");
    await fakeClipboard(page);
    await page.click("#btn-copy-muse-prompt");
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.__copied), [prompt]);
    assert.equal(await page.textContent("#toast"), "外部AI用プロンプトをクリップボードへコピーしました");
    await fakeClipboard(page, { refuse: true });
    await page.click("#btn-copy-muse-prompt");
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.__copied), ["copy:" + prompt]);
    assert.equal(await page.textContent("#toast"), "外部AI用プロンプトをコピーしました");

    await page.click('.nav-tab[data-tab="settings"]');
    await page.click("#btn-open-portal");
    await settle(page);
    assert.deepEqual(await calls(page, "open_external_url"), [{ url: "https://bbs.mokuren.example/mcp_join.html" }]);
  }, snapshot({ config: { mcp_endpoint: "https://elsewhere.example/mcp" } }));
});
