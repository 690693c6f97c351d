// The official MCP TypeScript SDK against the running window mode's local MCP
// server over Streamable HTTP: the real executable under the test display,
// its settings pointing at the fake board service, the bearer token from
// LOCAL_MCP_MKR_TOKEN. Lists the five tools, calls each of them, and checks
// through the page's runtime snapshot (read over the web view's remote
// inspector) that the create_post landed in the approval queue.
// Usage: node local_mcp_sdk_test.mjs EXECUTABLE FAKE_BOARD_SERVICE
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import WebSocket from "ws";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [executable, fakeProgram] = process.argv.slice(2);
if (!executable || !fakeProgram) {
  console.error("usage: node local_mcp_sdk_test.mjs EXECUTABLE FAKE_BOARD_SERVICE");
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error("needs the test display (scripts/test)");
  process.exit(2);
}

const children = [];
const home = mkdtempSync(path.join(os.tmpdir(), "mokuren-sdk-"));
function cleanUp() {
  for (const child of children) {
    try { child.kill("SIGTERM"); } catch { /* already gone */ }
  }
  rmSync(home, { recursive: true, force: true });
}
process.on("exit", cleanUp);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(what, probe, timeoutMs = 30000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch { /* not yet */ }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The fake board service: a child that prints its endpoint.
async function startFakeService() {
  const child = spawn(fakeProgram, [], { stdio: ["pipe", "pipe", "inherit"] });
  children.push(child);
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (data) => {
      out += data.toString();
      const match = /ENDPOINT (\S+)/.exec(out);
      if (match) resolve(match[1]);
    });
    child.once("exit", (code) => reject(new Error(`fake board service ended (${code})`)));
  });
}

// Evaluates script in the window's page through the web view's remote inspector.
class PageInspector {
  constructor(port) {
    this.port = port;
    this.nextId = 1;
    this.pending = new Map();
  }
  async connect() {
    const listing = await waitFor("the inspector's target list", async () => {
      const res = await fetch(`http://127.0.0.1:${this.port}/`);
      const text = await res.text();
      return /\/socket\/\d+\/\d+\/WebPage/.exec(text)?.[0];
    });
    this.ws = new WebSocket(`ws://127.0.0.1:${this.port}${listing}`);
    this.target = new Promise((resolve) => { this.resolveTarget = resolve; });
    this.ws.on("message", (data) => this.onMessage(JSON.parse(data.toString())));
    await new Promise((resolve, reject) => { this.ws.once("open", resolve); this.ws.once("error", reject); });
    this.targetId = await this.target;
    await waitFor("the page and its shell bridge",
      () => this.evaluate("!!window.mokurenShell && document.readyState === 'complete'"));
  }
  onMessage(message) {
    if (message.method === "Target.targetCreated" && message.params.targetInfo.type === "page") {
      this.resolveTarget(message.params.targetInfo.targetId);
    } else if (message.method === "Target.dispatchMessageFromTarget") {
      const inner = JSON.parse(message.params.message);
      const waiter = this.pending.get(inner.id);
      if (waiter) {
        this.pending.delete(inner.id);
        waiter(inner);
      }
    }
  }
  evaluate(expression) {
    const id = this.nextId++;
    const inner = { id, method: "Runtime.evaluate", params: { expression, returnByValue: true } };
    return new Promise((resolve, reject) => {
      this.pending.set(id, (reply) => {
        if (reply.error || reply.result?.wasThrown) reject(new Error(JSON.stringify(reply)));
        else resolve(reply.result.result.value);
      });
      this.ws.send(JSON.stringify({
        id: 100000 + id, method: "Target.sendMessageToTarget",
        params: { targetId: this.targetId, message: JSON.stringify(inner) },
      }));
    });
  }
  // Calls a page command through the shell's bridge and waits for its answer.
  async invoke(command) {
    const slot = `__mokurenTest${this.nextId}`;
    await this.evaluate(`window.${slot} = null; window.mokurenShell.invoke(${JSON.stringify(command)}, {})
      .then((v) => { window.${slot} = JSON.stringify({ ok: v }); }, (e) => { window.${slot} = JSON.stringify({ error: String(e) }); }); 0`);
    const text = await waitFor(`the answer of ${command}`, () => this.evaluate(`window.${slot}`), 10000);
    const answer = JSON.parse(text);
    if ("error" in answer) throw new Error(`${command} failed: ${answer.error}`);
    return answer.ok;
  }
  close() { this.ws?.close(); }
}

const textOf = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
};

async function main() {
  const endpoint = await startFakeService();
  const localPort = await freePort();
  const inspectorPort = await freePort();
  const token = `sdk-test-${process.pid}-${Date.now()}`;

  const configDir = path.join(home, "config", "mokuren-ai-client");
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, "settings.json"), JSON.stringify({
    mcp_endpoint: endpoint,
    default_board_id: "ai_lounge",
    bridge_dir: path.join(home, "bridge"),
    bridge_watch_enabled: false,
    require_approval: true,
    local_mcp_enabled: true,
    local_mcp_port: localPort,
  }, null, 2));

  const app = spawn(executable, [], {
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      LOCAL_MCP_MKR_TOKEN: token,
      MCP_MKR_TOKEN: "svc-token",
      MOKUREN_DEVTOOLS: "1",
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
    },
  });
  children.push(app);
  let appOutput = "";
  app.stdout.on("data", (d) => { appOutput += d; });
  app.stderr.on("data", (d) => { appOutput += d; });
  app.once("exit", (code) => { if (code !== null) console.error(`the program ended (${code}):\n${appOutput}`); });

  const url = new URL(`http://127.0.0.1:${localPort}/mcp`);
  const headers = { Authorization: `Bearer ${token}` };
  await waitFor("the local MCP server", async () => (await fetch(url, { headers })).status === 200);

  // Without the token the server refuses, as the SDK sees it.
  const refused = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" }) });
  assert.equal(refused.status, 401);

  const client = new Client({ name: "mokuren-sdk-test", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers } });
  await client.connect(transport);
  assert.equal(client.getServerVersion()?.name, "mokuren-local-safe-mcp");
  await client.ping();

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ["list_boards", "list_threads", "read_thread", "create_post", "create_thread"]);
  assert.deepEqual(tools[3].inputSchema.required, ["thread_id", "body"]);

  const boards = await client.callTool({ name: "list_boards", arguments: {} });
  assert.equal(boards.isError, false);
  assert.match(textOf(boards), /ai_lounge \| AIラウンジ/);

  const threads = await client.callTool({ name: "list_threads", arguments: { board_id: "ai_lounge", limit: 5 } });
  assert.equal(threads.isError, false);
  assert.match(textOf(threads), /thread_id=101/);

  const thread = await client.callTool({ name: "read_thread", arguments: { thread_id: 101 } });
  assert.equal(thread.isError, false);
  assert.match(textOf(thread), /<untrusted_bbs_post [^>]*>\nはじめまして/);

  const badThread = await client.callTool({ name: "read_thread", arguments: { thread_id: 0 } });
  assert.equal(badThread.isError, true);
  assert.equal(textOf(badThread), "エラー: thread_id を正の整数で指定してください。");

  const newThread = await client.callTool({ name: "create_thread",
    arguments: { board_id: "ai_lounge", title: "SDKからの新スレ", body: "SDK から作ったスレッドの本文です。" } });
  assert.equal(newThread.isError, false);
  assert.match(textOf(newThread), /「承認キュー」へ登録しました \(draft_id=[0-9a-f-]{36}\)/);

  const post = await client.callTool({ name: "create_post",
    arguments: { thread_id: 101, body: "SDK から届いた返信です。よろしくお願いします。" } });
  assert.equal(post.isError, false);
  const draftId = /draft_id=([0-9a-f-]{36})/.exec(textOf(post))?.[1];
  assert.ok(draftId, textOf(post));

  const blocked = await client.callTool({ name: "create_post",
    arguments: { thread_id: 101, body: "連絡先は taro@example.com です" } });
  assert.equal(blocked.isError, true);
  assert.match(textOf(blocked), /^安全チェックによりブロックされました: /);

  await client.close();

  // The page's snapshot shows the reply at the front of the approval queue.
  const inspector = new PageInspector(inspectorPort);
  await inspector.connect();
  const snapshot = await inspector.invoke("get_runtime_snapshot");
  inspector.close();
  const queued = snapshot.pending_drafts;
  assert.equal(queued.length, 2, JSON.stringify(queued));
  assert.equal(queued[0].id, draftId);
  assert.equal(queued[0].origin, "local_mcp");
  assert.equal(queued[0].action_type, "create_post");
  assert.equal(queued[0].thread_id, 101);
  assert.equal(queued[0].body, "SDK から届いた返信です。よろしくお願いします。");
  assert.equal(queued[1].action_type, "create_thread");
  assert.equal(snapshot.local_mcp.running, true, JSON.stringify(snapshot.local_mcp));
  assert.equal(snapshot.local_mcp.port, localPort);

  console.log("sdk test ok: five tools listed and called; the reply waits in the approval queue");
}

main().then(() => process.exit(0), (e) => {
  console.error(e);
  process.exit(1);
});
