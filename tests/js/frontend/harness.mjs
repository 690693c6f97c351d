// Shared harness for the page tests: serves the three page files from
// 127.0.0.1 with the policy the shell sends, starts Debian's chromium through
// playwright-core, and injects a fake window.mokurenShell that answers commands
// from fixtures and records every call.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";
import { before, after } from "node:test";
import assert from "node:assert/strict";

const here = dirname(fileURLToPath(import.meta.url));
const frontendDir = join(here, "..", "..", "..", "frontend");

export const BASE_POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; connect-src 'self'";

function readPage(name) {
  return readFileSync(join(frontendDir, name));
}

export function scriptHash() {
  return "'sha256-" + createHash("sha256").update(readPage("app.js")).digest("base64") + "'";
}

export function pagePolicy() {
  return `${BASE_POLICY}; script-src 'self' ${scriptHash()}`;
}

const TYPES = { "/index.html": "text/html", "/app.js": "text/javascript", "/styles.css": "text/css" };

// Serves the page files, read afresh per request, as the shell does: the
// policy header on the HTML page only.
export async function startPageServer() {
  const requests = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    // The browser's own favicon probe is not a request of the page.
    if (path === "/favicon.ico") {
      res.writeHead(204);
      res.end();
      return;
    }
    requests.push(path);
    const key = path === "/" ? "/index.html" : path;
    const type = TYPES[key];
    if (!type) {
      res.writeHead(404);
      res.end();
      return;
    }
    const headers = { "content-type": type };
    if (key === "/index.html") headers["content-security-policy"] = pagePolicy();
    res.writeHead(200, headers);
    res.end(readPage(key.slice(1)));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function chromiumPath() {
  return execFileSync("bash", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

// Runs in the page before its own script: the fake shell.
function installFakeShell(fixtures) {
  const responses = fixtures;
  const calls = [];
  const listeners = {};
  const held = {};
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  window.__fake = {
    calls,
    set(cmd, response) { responses[cmd] = response; },
    emit(event) { for (const cb of listeners[event] || []) cb({ event, payload: null }); },
    listened() { return Object.keys(listeners); },
    release(cmd) { const fns = held[cmd] || []; held[cmd] = []; fns.forEach((f) => f()); },
    callsOf(cmd) { return calls.filter((c) => c.cmd === cmd).map((c) => c.args); },
  };
  window.mokurenShell = {
    invoke(cmd, args) {
      calls.push({ cmd, args: clone(args) });
      let r = responses[cmd];
      if (Array.isArray(r)) r = r.length > 1 ? r.shift() : r[0];
      if (r === undefined) return Promise.reject("unknown command: " + cmd);
      const settle = () => ("err" in r ? Promise.reject(r.err) : Promise.resolve(clone(r.ok)));
      if (r.hold) return new Promise((resolve) => { (held[cmd] ||= []).push(resolve); }).then(settle);
      return settle();
    },
    listen(event, cb) {
      (listeners[event] ||= []).push(cb);
      return Promise.resolve(() => {});
    },
  };
}

// Opens the page with the given command fixtures ({cmd: {ok}|{err}|{ok,hold}|[...]})
// and waits until the start-up sequence has settled.
export async function openPage(browser, server, fixtures, { waitFor = "get_local_mcp_setup_info" } = {}) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.addInitScript(installFakeShell, fixtures);
  await page.goto(server.origin + "/index.html");
  if (waitFor) await page.waitForFunction((cmd) => window.__fake && window.__fake.calls.some((c) => c.cmd === cmd), waitFor);
  await settle(page);
  return { page, context, errors };
}

// Lets pending promise chains and rendering finish.
export async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 30)));
}

export async function calls(page, cmd) {
  return page.evaluate((c) => window.__fake.callsOf(c), cmd);
}

export async function allCalls(page) {
  return page.evaluate(() => window.__fake.calls.map((c) => c.cmd));
}

// One browser and one page server for a test file, and withPage, which opens
// the page with the fixtures, runs a step and then checks that the page logged
// no script errors (unless allowErrors).
export function pageSuite() {
  const suite = { browser: null, server: null };
  before(async () => {
    suite.browser = await launchBrowser();
    suite.server = await startPageServer();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  suite.withPage = async (fixtures, fn, { allowErrors = false, ...options } = {}) => {
    const opened = await openPage(suite.browser, suite.server, fixtures, options);
    try {
      await fn(opened.page, opened);
      if (!allowErrors) assert.deepEqual(opened.errors, [], "no script errors on the page");
    } finally {
      await opened.context.close();
    }
  };
  return suite;
}
