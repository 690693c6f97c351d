// Page skeleton and shared behaviour: start-up, snapshot rendering, tabs,
// toasts, the kill switch and form synchronisation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageSuite, openPage, settle, calls, allCalls } from "./harness.mjs";
import { snapshot, draft, standardFixtures, setupInfo } from "./fixtures.mjs";

const suite = pageSuite();

const { withPage } = suite;

test("start-up: snapshot, setup info, subscription, then boards and the default board's threads", async () => {
  await withPage(standardFixtures(), async (page) => {
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "fetch_threads"));
    await settle(page);
    assert.deepEqual((await allCalls(page)).slice(0, 4), [
      "get_runtime_snapshot",
      "get_local_mcp_setup_info",
      "fetch_boards",
      "fetch_threads",
    ]);
    assert.deepEqual(await page.evaluate(() => window.__fake.listened()), ["state-updated"]);
    // The default board (second in the list) is chosen, not the first.
    assert.deepEqual(await calls(page, "fetch_threads"), [{ boardId: "ai_lounge", limit: 20 }]);
    assert.equal(await page.textContent("#current-board-heading"), "AIラウンジ (ai_lounge)");
    assert.deepEqual(await page.$$eval("#boards-list .list-item", (els) => els.map((e) => e.classList.contains("selected"))), [false, true]);
    assert.equal(await page.title(), "もくれんAI専ブラ — Mokuren AI Client");
  });
});

test("start-up without a token loads no boards and keeps the hint", async () => {
  const fixtures = standardFixtures({ get_runtime_snapshot: { ok: snapshot({ secrets: { has_mcp_token: false, has_llm_api_key: false } }) } });
  await withPage(fixtures, async (page) => {
    assert.deepEqual(await allCalls(page), ["get_runtime_snapshot", "get_local_mcp_setup_info"]);
    assert.equal(
      (await page.textContent("#boards-list")).trim(),
      "「設定・認証」で Mokuren MCP トークンを保存し、「更新」を押してください。",
    );
    assert.equal(await page.textContent("#token-pill"), "トークン未設定");
    assert.equal(await page.getAttribute("#token-pill", "class"), "status-pill warn");
  });
});

test("a failed start-up snapshot shows the error toast and the kill switch then asks for the stop", async () => {
  const fixtures = standardFixtures({ get_runtime_snapshot: { err: "状態ロック待ちで失敗" }, set_emergency_stop: { ok: true } });
  await withPage(fixtures, async (page) => {
    assert.equal(await page.textContent("#toast"), "状態取得エラー: 状態ロック待ちで失敗");
    assert.ok(await page.$eval("#toast", (t) => t.classList.contains("error") && !t.classList.contains("hidden")));
    assert.deepEqual(await allCalls(page), ["get_runtime_snapshot", "get_local_mcp_setup_info"]);
    await page.click("#btn-killswitch");
    await settle(page);
    assert.deepEqual(await calls(page, "set_emergency_stop"), [{ stopped: true }]);
  });
});

test("the page has its 88 element ids, each once, and the six tabs", async () => {
  await withPage(standardFixtures(), async (page) => {
    const ids = await page.$$eval("[id]", (els) => els.map((e) => e.id));
    assert.equal(ids.length, 88);
    assert.equal(new Set(ids).size, 88);
    const tabs = await page.$$eval(".nav-tab", (els) => els.map((e) => [e.dataset.tab, e.firstChild.textContent.trim()]));
    assert.deepEqual(tabs, [
      ["browser", "専ブラ・閲覧"],
      ["queue", "承認キュー"],
      ["graze", "マイAI放牧"],
      ["bridge", "外部AI連携"],
      ["logs", "安全・監査ログ"],
      ["settings", "設定・認証"],
    ]);
    assert.equal(await page.textContent(".brand-text small"), "安全ハーネス付き AI放牧 & 外部AI連携クライアント");
  });
});

test("tab switching moves active and aria-selected and shows exactly one panel", async () => {
  await withPage(standardFixtures(), async (page) => {
    for (const key of ["queue", "graze", "bridge", "logs", "settings", "browser"]) {
      await page.click(`.nav-tab[data-tab="${key}"]`);
      const tabs = await page.$$eval(".nav-tab", (els) => els.map((e) => [e.dataset.tab, e.classList.contains("active"), e.getAttribute("aria-selected")]));
      for (const [tab, active, selected] of tabs) {
        assert.equal(active, tab === key, `${tab} active after ${key}`);
        assert.equal(selected, tab === key ? "true" : "false");
      }
      const visible = await page.$$eval(".tab-panel", (els) => els.filter((e) => getComputedStyle(e).display !== "none").map((e) => e.id));
      assert.deepEqual(visible, [`tab-${key}`]);
    }
  });
});

test("snapshot rendering: pills, badge, kill switch and counters follow each snapshot", async () => {
  const cases = [
    {
      snap: snapshot({ posts_sent_today: 3, pending_drafts: [] }),
      token: ["MCPトークン設定済", "status-pill ok"], daily: "本日 3/10", badge: [true, "0"], kill: [false, "緊急停止"],
    },
    {
      snap: snapshot({ posts_sent_today: 7, emergency_stopped: true, pending_drafts: [draft()], config: { max_posts_per_day: 20 },
        secrets: { has_mcp_token: false, has_llm_api_key: true } }),
      token: ["トークン未設定", "status-pill warn"], daily: "本日 7/20", badge: [false, "1"], kill: [true, "緊急停止中（解除）"],
    },
  ];
  await withPage(standardFixtures(), async (page) => {
    for (const c of cases) {
      await page.evaluate((s) => { window.__fake.set("get_runtime_snapshot", { ok: s }); window.__fake.emit("state-updated"); }, c.snap);
      await settle(page);
      assert.deepEqual([await page.textContent("#token-pill"), await page.getAttribute("#token-pill", "class")], c.token);
      assert.equal(await page.textContent("#daily-pill"), c.daily);
      assert.deepEqual(await page.$eval("#queue-badge", (b) => [b.classList.contains("hidden"), b.textContent]), c.badge);
      assert.deepEqual(await page.$eval("#btn-killswitch", (b) => [b.classList.contains("active-stop"), b.textContent]), c.kill);
      const secrets = c.snap.secrets;
      assert.equal(await page.textContent("#mcp-token-status"), secrets.has_mcp_token ? "暗号化保存済み" : "未保存");
      assert.equal(await page.textContent("#llm-key-status"), secrets.has_llm_api_key ? "暗号化保存済み" : "未保存");
    }
  });
});

test("bridge counters and the local MCP pill", async () => {
  const pillCases = [
    [{ enabled: true, running: true, endpoint: "http://127.0.0.1:3000/mcp", last_error: null }, "稼働中: http://127.0.0.1:3000/mcp", "safety-pill ok"],
    [{ enabled: false, running: false, endpoint: "x", last_error: "bind failed" }, "停止中（設定OFF）", "safety-pill blocked"],
    [{ enabled: true, running: false, endpoint: "x", last_error: "ポート 27272 を開けません" }, "エラー: ポート 27272 を開けません", "safety-pill blocked"],
    [{ enabled: true, running: false, endpoint: "x", last_error: null }, "起動待機中", "safety-pill blocked"],
  ];
  await withPage(standardFixtures(), async (page) => {
    for (const [status, text, cls] of pillCases) {
      const snap = snapshot({ local_mcp: { port: 27272, exe_path: "x", ...status },
        bridge_status: { root: "/b", inbox_count: 4, outbox_count: 1, sent_count: 2, rejected_count: 3 } });
      await page.evaluate((s) => { window.__fake.set("get_runtime_snapshot", { ok: s }); window.__fake.emit("state-updated"); }, snap);
      await settle(page);
      assert.equal(await page.textContent("#local-mcp-pill"), text);
      assert.equal(await page.getAttribute("#local-mcp-pill", "class"), cls);
    }
    const counts = await page.$$eval("#stat-inbox, #stat-outbox, #stat-sent, #stat-rejected", (els) => els.map((e) => e.textContent));
    assert.deepEqual(counts, ["4", "1", "2", "3"]);
  });
});

test("a refresh keeps the focused field's typing and overwrites the others and every check box", async () => {
  await withPage(standardFixtures(), async (page) => {
    await page.click('.nav-tab[data-tab="graze"]');
    await page.fill("#cfg-persona-name", "入力中の名前");
    await page.fill("#cfg-ai-model", "typed-model");
    await page.focus("#cfg-persona-name");
    await page.$eval("#cfg-auto-graze", (b) => { b.checked = true; });
    await page.focus("#cfg-persona-name");
    const snap = snapshot({ config: { ai_persona_name: "サーバー側の名前", ai_model: "llama3", ai_auto_graze_enabled: false } });
    await page.evaluate((s) => { window.__fake.set("get_runtime_snapshot", { ok: s }); window.__fake.emit("state-updated"); }, snap);
    await settle(page);
    assert.equal(await page.inputValue("#cfg-persona-name"), "入力中の名前");
    assert.equal(await page.inputValue("#cfg-ai-model"), "llama3");
    assert.equal(await page.isChecked("#cfg-auto-graze"), false);
  });
});

test("form fields from the snapshot: allowed boards joined, absent port gives 27272", async () => {
  const snap = snapshot({ config: { ai_allowed_boards: ["a", "b"], local_mcp_port: null, ai_provider: "openai" } });
  await withPage(standardFixtures({ get_runtime_snapshot: { ok: snap } }), async (page) => {
    assert.equal(await page.inputValue("#cfg-allowed-boards"), "a, b");
    assert.equal(await page.inputValue("#cfg-local-mcp-port"), "27272");
    assert.equal(await page.inputValue("#cfg-ai-provider"), "openai");
    assert.equal(await page.inputValue("#cfg-mcp-endpoint"), "https://bbs.mokuren.example/mcp");
    assert.equal(
      await page.inputValue("#muse-prompt-box"),
      "/home/owner/Documents/mokuren_bridge フォルダを開いて、まず README_FOR_AI.txt を読んでルールを確認してください。\n" +
        "そのうえで inbox フォルダにある thread_*.md を1つ読み、内容に対して具体的な視点や補足を加えた自然な日本語の返信案を1件だけ考えて、outbox/reply_<thread_id>.json（" +
        '{"thread_id": 数字, "body": "本文"}' +
        " のJSON形式）として保存してください。",
    );
  });
});

test("toasts: a second toast replaces the first at once and stays 3600 ms from its own start", async () => {
  // The toast timer is checked with the page clock on a fresh page.
  const opened = await openPage(suite.browser, suite.server, standardFixtures({ get_runtime_snapshot: [{ ok: snapshot() }, { err: "一回目" }, { err: "二回目" }] }));
  const { page, context } = opened;
  try {
    await page.clock.install();
    await page.click('.nav-tab[data-tab="queue"]');
    await page.click("#btn-reload-snapshot");
    await page.clock.runFor(2000);
    assert.equal(await page.textContent("#toast"), "状態取得エラー: 一回目");
    await page.click("#btn-reload-snapshot");
    await page.clock.runFor(10);
    assert.equal(await page.textContent("#toast"), "状態取得エラー: 二回目");
    await page.clock.runFor(3000);
    assert.equal(await page.$eval("#toast", (t) => t.classList.contains("hidden")), false, "the first toast's timer no longer hides it");
    await page.clock.runFor(700);
    assert.equal(await page.$eval("#toast", (t) => t.classList.contains("hidden")), true);
  } finally {
    await context.close();
  }
});

test("kill switch: released while stopped, switched on while running, with refreshes", async () => {
  const cases = [
    { stopped: true, sent: false, toast: "緊急停止を解除しました", error: false },
    { stopped: false, sent: true, toast: "緊急停止をONにしました", error: true },
  ];
  for (const c of cases) {
    const fixtures = standardFixtures({ get_runtime_snapshot: { ok: snapshot({ emergency_stopped: c.stopped }) }, set_emergency_stop: { ok: c.sent } });
    await withPage(fixtures, async (page) => {
      const before = (await calls(page, "get_runtime_snapshot")).length;
      await page.click("#btn-killswitch");
      await settle(page);
      assert.deepEqual(await calls(page, "set_emergency_stop"), [{ stopped: c.sent }]);
      assert.equal(await page.textContent("#toast"), c.toast);
      assert.equal(await page.$eval("#toast", (t) => t.classList.contains("error")), c.error);
      assert.equal((await calls(page, "get_runtime_snapshot")).length, before + 1);
    });
  }
});

test("kill switch failure is reported and the snapshot is not refetched", async () => {
  const fixtures = standardFixtures({ set_emergency_stop: { err: "設定を保存できません" } });
  await withPage(fixtures, async (page) => {
    const before = (await calls(page, "get_runtime_snapshot")).length;
    await page.click("#btn-killswitch");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "緊急停止の切替失敗: 設定を保存できません");
    assert.equal((await calls(page, "get_runtime_snapshot")).length, before);
  });
});

test("the markup carries no inline scripts or handler attributes, which the policy would refuse", async () => {
  await withPage(standardFixtures(), async (page) => {
    const inline = await page.evaluate(() => ({
      handlers: [...document.querySelectorAll("*")].flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith("on")).map((n) => `${e.tagName}.${n}`)),
      scripts: [...document.scripts].map((s) => [s.type, s.getAttribute("src")]),
    }));
    assert.deepEqual(inline, { handlers: [], scripts: [["module", "app.js"]] });
  });
});

test("the page script runs under the served policy and the page makes no request of its own", async () => {
  await withPage(standardFixtures(), async (page) => {
    // The module ran (handlers bound, snapshot drawn) although the policy has no 'unsafe-inline' script.
    assert.equal(await page.textContent("#daily-pill"), "本日 0/10");
    assert.deepEqual([...new Set(suite.server.requests)].sort(), ["/app.js", "/index.html", "/styles.css"]);
  });
});
