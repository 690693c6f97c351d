// Approval queue and activity log screens.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageSuite, settle, calls } from "./harness.mjs";
import { snapshot, standardFixtures, draft, safety, logEntry, threadDetail, post } from "./fixtures.mjs";

const suite = pageSuite();

async function withQueue(snap, extra, fn) {
  await suite.withPage(standardFixtures({ get_runtime_snapshot: { ok: snap }, ...extra }), async (page) => {
    await page.click('.nav-tab[data-tab="queue"]');
    await fn(page);
  });
}

const cardTexts = (page) =>
  page.$$eval("#queue-list .draft-card", (cards) =>
    cards.map((c) => ({
      header: c.querySelector(".draft-header > div").textContent,
      pill: [c.querySelector(".safety-pill").textContent, c.querySelector(".safety-pill").className],
      title: c.querySelector(".draft-title-input")?.value ?? null,
      body: c.querySelector(".draft-body-input").value,
      warnings: c.querySelector(".draft-warnings")?.textContent ?? null,
      buttons: [...c.querySelectorAll("button")].map((b) => [b.textContent, b.className]),
    })),
  );

test("queue cards: origin labels, targets, safety pills, title fields and warnings", async () => {
  const drafts = [
    draft({ id: "d1", origin: "local_mcp", thread_id: 42, thread_title: "雑談スレ" }),
    draft({ id: "d2", origin: "muse_file", file_name: null, thread_id: 7, thread_title: null, safety: safety(["APIキーらしき文字列", "メールアドレス"], ["長文です"]) }),
    draft({ id: "d3", origin: "muse_file", file_name: "reply_7.json", thread_id: null, thread_title: null }),
    draft({ id: "d4", origin: "local_ai", action_type: "create_thread", board_id: "ai_lounge", thread_id: null, title: "新スレ題" }),
    draft({ id: "d5", origin: "manual", action_type: "create_thread", board_id: null, thread_id: null, title: null }),
    draft({ id: "d6", origin: "something_else", thread_id: 0, thread_title: null }),
  ];
  await withQueue(snapshot({ pending_drafts: drafts }), {}, async (page) => {
    const cards = await cardTexts(page);
    assert.deepEqual(cards.map((c) => c.header), [
      "ローカルMCP連携 (Claude/Cursor等) / レス返信 → スレ #42 「雑談スレ」 (12:34:56)",
      "外部AIファイル連携 () / レス返信 → スレ #7  (12:34:56)",
      "外部AIファイル連携 (reply_7.json) / レス返信 → スレ #  (12:34:56)",
      "マイAI生成案 / 新規スレ立て → 板: ai_lounge (12:34:56)",
      "手動下書き / 新規スレ立て → 板:  (12:34:56)",
      "手動下書き / レス返信 → スレ #  (12:34:56)",
    ]);
    assert.deepEqual(cards[0].pill, ["安全チェック合格", "safety-pill ok"]);
    assert.deepEqual(cards[1].pill, ["ブロック: APIキーらしき文字列 / メールアドレス", "safety-pill blocked"]);
    assert.equal(cards[1].warnings, "注意: 長文です");
    assert.equal(cards[0].warnings, null);
    assert.deepEqual(cards.map((c) => c.title), [null, null, null, "新スレ題", "", null]);
    assert.deepEqual(cards[0].buttons, [["承認して Mokuren へ投稿", "btn btn-primary btn-approve"], ["却下", "btn btn-danger btn-reject"]]);
    assert.equal(await page.textContent("#queue-badge"), "6");
  });
});

test("an empty queue shows the empty card", async () => {
  await withQueue(snapshot({ pending_drafts: [] }), {}, async (page) => {
    assert.deepEqual(await page.$$eval("#queue-list > *", (els) => els.map((e) => [e.className, e.textContent])), [
      ["empty-card", "現在、承認待ちの下書きはありません。"],
    ]);
  });
});

test("approve sends the edited title and body, refreshes, and reloads the thread on screen", async () => {
  const reply = draft({ id: "reply-1", thread_id: 42 });
  const thread = draft({ id: "thread-1", action_type: "create_thread", thread_id: null, title: "元の題" });
  const extra = {
    approve_and_publish_draft: { ok: "投稿しました: https://bbs.mokuren.example/ai_lounge/42#5" },
    fetch_thread_detail: { ok: threadDetail([post()]) },
  };
  await withQueue(snapshot({ pending_drafts: [reply, thread] }), extra, async (page) => {
    // Show thread 42 first, then approve its reply.
    await page.click('.nav-tab[data-tab="browser"]');
    await page.waitForSelector("#threads-list .list-item");
    await page.click("#threads-list .list-item >> nth=0");
    await page.waitForSelector("#p1");
    await page.click('.nav-tab[data-tab="queue"]');
    const cards = page.locator("#queue-list .draft-card");
    await cards.nth(0).locator(".draft-body-input").fill("  編集した本文  ");
    const before = (await calls(page, "fetch_thread_detail")).length;
    const snapshotsBefore = (await calls(page, "get_runtime_snapshot")).length;
    await cards.nth(0).locator(".btn-approve").click();
    await settle(page);
    assert.equal(await page.textContent("#toast"), "投稿成功: 投稿しました: https://bbs.mokuren.example/ai_lounge/42#5");
    assert.equal((await calls(page, "get_runtime_snapshot")).length, snapshotsBefore + 1);
    assert.equal((await calls(page, "fetch_thread_detail")).length, before + 1, "the thread on screen is reloaded");

    await page.locator("#queue-list .draft-card").nth(1).locator(".draft-title-input").fill("直した題");
    await page.locator("#queue-list .draft-card").nth(1).locator(".btn-approve").click();
    await settle(page);
    assert.deepEqual(await calls(page, "approve_and_publish_draft"), [
      { draftId: "reply-1", editedTitle: null, editedBody: "  編集した本文  " },
      { draftId: "thread-1", editedTitle: "直した題", editedBody: "こんにちは" },
    ]);
    assert.equal((await calls(page, "fetch_thread_detail")).length, before + 1, "a new thread's draft reloads nothing");
  });
});

test("approval disables its button while it runs; a failure keeps the edits and enables it again", async () => {
  const extra = { approve_and_publish_draft: { err: "クールダウン中です（残り 30 秒）", hold: true } };
  await withQueue(snapshot({ pending_drafts: [draft()] }), extra, async (page) => {
    await page.fill(".draft-body-input", "直した本文");
    await page.click(".btn-approve");
    assert.equal(await page.isDisabled(".btn-approve"), true);
    await page.evaluate(() => window.__fake.release("approve_and_publish_draft"));
    await settle(page);
    assert.equal(await page.textContent("#toast"), "投稿失敗: クールダウン中です（残り 30 秒）");
    assert.equal(await page.$eval("#toast", (t) => t.classList.contains("error")), true);
    assert.equal(await page.isDisabled(".btn-approve"), false);
    assert.equal(await page.inputValue(".draft-body-input"), "直した本文");
  });
});

test("reject sends the fixed reason; success and failure toasts", async () => {
  const extra = { reject_draft: [{ ok: null }, { err: "下書きが見つかりません" }] };
  await withQueue(snapshot({ pending_drafts: [draft({ id: "abc" })] }), extra, async (page) => {
    await page.click(".btn-reject");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "下書きを却下しました");
    await page.click(".btn-reject");
    await settle(page);
    assert.equal(await page.textContent("#toast"), "却下エラー: 下書きが見つかりません");
    assert.deepEqual(await calls(page, "reject_draft"), [
      { draftId: "abc", reason: "承認キュー画面で却下" },
      { draftId: "abc", reason: "承認キュー画面で却下" },
    ]);
  });
});

test("a state-updated refresh rebuilds the queue from scratch", async () => {
  await withQueue(snapshot({ pending_drafts: [draft()] }), {}, async (page) => {
    await page.fill(".draft-body-input", "未承認の編集");
    await page.evaluate(() => window.__fake.emit("state-updated"));
    await settle(page);
    assert.equal(await page.inputValue(".draft-body-input"), "こんにちは");
  });
});

test("log rows: newest first, level classes, open button only with an address", async () => {
  const logs = [
    logEntry({ id: "3", timestamp: "12:03:00", level: "success", category: "post", message: "投稿完了", url: "https://bbs.mokuren.example/t/1" }),
    logEntry({ id: "2", timestamp: "12:02:00", level: "error", category: "safety", message: "ブロック" }),
    logEntry({ id: "1", timestamp: "12:01:00", level: "warn", category: "bridge", message: "<b>太字</b>" }),
  ];
  await withQueue(snapshot({ logs }), { open_external_url: { err: "開けません" } }, async (page) => {
    await page.click('.nav-tab[data-tab="logs"]');
    const rows = await page.$$eval("#logs-list .log-row", (els) =>
      els.map((e) => [e.className, e.querySelector(".log-time").textContent, e.querySelector(".origin-tag").className, e.querySelector(".origin-tag").textContent,
        e.querySelector(".log-message").textContent, e.querySelector("button")?.textContent ?? null]));
    assert.deepEqual(rows, [
      ["log-row success", "12:03:00", "origin-tag unknown", "post", "投稿完了", "ブラウザで開く"],
      ["log-row error", "12:02:00", "origin-tag unknown", "safety", "ブロック", null],
      ["log-row warn", "12:01:00", "origin-tag unknown", "bridge", "<b>太字</b>", null],
    ]);
    await page.click("#logs-list .log-row button");
    await settle(page);
    assert.deepEqual(await calls(page, "open_external_url"), [{ url: "https://bbs.mokuren.example/t/1" }]);
    assert.equal(await page.isVisible("#toast"), false, "a failed open shows nothing");
    const before = (await calls(page, "get_runtime_snapshot")).length;
    await page.click("#btn-refresh-logs");
    await page.click('.nav-tab[data-tab="queue"]');
    await page.click("#btn-reload-snapshot");
    await settle(page);
    assert.equal((await calls(page, "get_runtime_snapshot")).length, before + 2);
  });
});

test("an empty log shows its empty card", async () => {
  await withQueue(snapshot({ logs: [] }), {}, async (page) => {
    assert.equal(await page.textContent("#logs-list"), "ログはまだありません。");
  });
});

test("hostile draft and log text stays text", async () => {
  const evil = '<img src=x id=injected onerror="window.__pwned=1">';
  const snap = snapshot({
    pending_drafts: [draft({ origin: "muse_file", file_name: evil, thread_title: evil, body: "</textarea>" + evil, action_type: "create_thread", title: '"><img id=t2 src=x>',
      created_at: evil, safety: safety([evil], [evil]) })],
    logs: [logEntry({ level: 'x" id="injected2', category: evil, message: evil, timestamp: evil, url: "javascript:alert(1)" })],
  });
  await withQueue(snap, {}, async (page) => {
    assert.equal(await page.$("#injected"), null);
    assert.equal(await page.$("#injected2"), null);
    assert.equal(await page.$("#t2"), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.inputValue(".draft-body-input"), "</textarea>" + evil);
    assert.equal(await page.inputValue(".draft-title-input"), '"><img id=t2 src=x>');
    assert.equal(await page.$eval(".log-message", (e) => e.textContent), evil);
  });
});
