// もくれんAI専ブラ page script. Everything shown comes from native commands;
// the page keeps nothing between runs and polls nothing.

// Built-in defaults of the settings record (mirrored from the native side).
const DEFAULT_MCP_ENDPOINT = "https://bbs.mokuren.example/mcp";
const DEFAULT_OLLAMA_URL = "http://localhost:11434";
const DEFAULT_OPENAI_BASE_URL = "https://api.openai.com/v1";
const DEFAULT_SITE_ORIGIN = new URL(DEFAULT_MCP_ENDPOINT).origin;
const PORTAL_PATH = "/mcp_join.html";
const TOKEN_MASK = "mkrlocal_" + "\u2022".repeat(20);
const TOAST_MS = 3600;
const JUMP_HIGHLIGHT_MS = 2400;

const CUTE_AVATAR_EMOJIS = [
  "🐱", "🐶", "🐰", "🐻", "🐼", "🐨", "🐯", "🦁",
  "🐮", "🐷", "🐸", "🐹", "🦊", "🦝", "🐥", "🐧",
  "🐦", "🦉", "🦄", "🐝", "🦋", "🐢", "🐙", "🐬",
  "🐳", "🦭", "🐿\uFE0F", "🦔", "🦦", "🦥", "🐾", "🐣",
  "🌸", "🌻", "🍀", "🌷", "🍎", "🍓", "🍒", "🍑",
  "🍊", "🍋", "🍉", "🍇", "🍍", "🥝", "🍰", "🧁",
  "🍮", "🍩", "🍪", "🍫", "🍬", "🍭", "🍡", "🍙",
  "🍣", "🍜", "🍔", "🍟", "🍕", "☕", "🍵", "🧋",
  "🎈", "⭐", "🌙", "🌈", "⛄", "🍄", "🌵", "💎",
];

const state = {
  snapshot: null,
  mcpSetupInfo: null,
  boards: [],
  selectedBoardId: null,
  selectedBoardName: "",
  threads: [],
  selectedThreadId: null,
  threadDetail: null,
  highlightedUserId: null,
};
let toastTimer = null;
// Maps of the thread on screen; replaced with every thread drawn.
let postsByNum = new Map();
let currentSiteOrigin = DEFAULT_SITE_ORIGIN;

// ---------------------------------------------------------------------------
// Native side

function invoke(cmd, args) {
  return window.mokurenShell.invoke(cmd, args === undefined ? {} : args);
}

function listen(event, cb) {
  return window.mokurenShell.listen(event, cb);
}

// ---------------------------------------------------------------------------
// Common helpers

const $ = (id) => document.getElementById(id);

function escapeHtml(value) {
  const text = value === undefined || value === null ? "" : String(value);
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// Unicode White_Space at both ends, the ideographic space included.
function trimText(value) {
  return String(value ?? "").replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

function errorText(err) {
  if (err instanceof Error) return err.message;
  return String(err);
}

function isWebAddress(text) {
  return /^https?:\/\//i.test(String(text ?? ""));
}

function showToast(message, isError) {
  const toast = $("toast");
  toast.textContent = String(message);
  toast.classList.toggle("error", Boolean(isError));
  toast.classList.remove("hidden");
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.classList.add("hidden");
    toastTimer = null;
  }, TOAST_MS);
}

function syncInput(id, value) {
  const el = $(id);
  if (!el || el === document.activeElement) return;
  el.value = value === undefined || value === null ? "" : String(value);
}

function setText(id, value) {
  const el = $(id);
  if (el) el.textContent = value === undefined || value === null ? "" : String(value);
}

function hintHtml(text) {
  return `<div class="empty-hint">${escapeHtml(text)}</div>`;
}

function switchTab(key) {
  for (const button of document.querySelectorAll(".nav-tab")) {
    const on = button.dataset.tab === key;
    button.classList.toggle("active", on);
    button.setAttribute("aria-selected", on ? "true" : "false");
  }
  for (const panel of document.querySelectorAll(".tab-panel")) {
    panel.classList.toggle("active", panel.id === "tab-" + key);
  }
}

// Reads a field the way parseInt does: leading digits with an optional sign.
function readInteger(id, fallback) {
  const el = $(id);
  const n = parseInt(el ? el.value : "", 10);
  return Number.isNaN(n) || n === 0 ? fallback : n;
}

function readTrimmed(id) {
  const el = $(id);
  return el ? trimText(el.value) : "";
}

function readChecked(id, fallback) {
  const el = $(id);
  return el ? el.checked : fallback;
}

async function copyToClipboard(text) {
  if (!navigator.clipboard || !navigator.clipboard.writeText) throw new Error("clipboard unavailable");
  await navigator.clipboard.writeText(text);
}

// ---------------------------------------------------------------------------
// Snapshot

async function refreshSnapshot() {
  let snapshot;
  try {
    snapshot = await invoke("get_runtime_snapshot");
  } catch (err) {
    showToast("状態取得エラー: " + errorText(err), true);
    return;
  }
  state.snapshot = snapshot;
  renderSnapshot(snapshot);
}

function renderSnapshot(snapshot) {
  const config = snapshot.config || {};
  const secrets = snapshot.secrets || {};
  const drafts = Array.isArray(snapshot.pending_drafts) ? snapshot.pending_drafts : [];

  const tokenPill = $("token-pill");
  if (secrets.has_mcp_token) {
    tokenPill.textContent = "MCPトークン設定済";
    tokenPill.className = "status-pill ok";
  } else {
    tokenPill.textContent = "トークン未設定";
    tokenPill.className = "status-pill warn";
  }

  setText("daily-pill", `本日 ${snapshot.posts_sent_today ?? 0}/${config.max_posts_per_day ?? ""}`);

  const kill = $("btn-killswitch");
  kill.classList.toggle("active-stop", Boolean(snapshot.emergency_stopped));
  kill.textContent = snapshot.emergency_stopped ? "緊急停止中（解除）" : "緊急停止";

  const badge = $("queue-badge");
  badge.textContent = String(drafts.length);
  badge.classList.toggle("hidden", drafts.length === 0);

  syncInput("cfg-ai-provider", config.ai_provider);
  syncInput("cfg-ai-model", config.ai_model);
  syncInput("cfg-ollama-url", config.ollama_url);
  syncInput("cfg-openai-base", config.openai_base_url);
  syncInput("cfg-persona-name", config.ai_persona_name);
  syncInput("cfg-persona-tone", config.ai_persona_tone);
  syncInput("cfg-persona-specialty", config.ai_persona_specialty);
  syncInput("cfg-allowed-boards", Array.isArray(config.ai_allowed_boards) ? config.ai_allowed_boards.join(", ") : "");
  syncInput("cfg-graze-interval", config.ai_graze_interval_secs);
  syncInput("cfg-max-posts-day", config.max_posts_per_day);
  syncInput("cfg-cooldown", config.post_cooldown_secs);
  syncInput("cfg-local-mcp-port", config.local_mcp_port ?? 27272);
  syncInput("cfg-bridge-dir", config.bridge_dir);
  syncInput("cfg-default-board", config.default_board_id);
  syncInput("cfg-bridge-sync-sec", config.bridge_sync_interval_secs);
  syncInput("cfg-mcp-endpoint", config.mcp_endpoint);
  $("cfg-bridge-watch").checked = Boolean(config.bridge_watch_enabled);
  $("cfg-require-approval").checked = Boolean(config.require_approval);
  $("cfg-auto-graze").checked = Boolean(config.ai_auto_graze_enabled);
  $("cfg-local-mcp-enabled").checked = Boolean(config.local_mcp_enabled);

  setText("mcp-token-status", secrets.has_mcp_token ? "暗号化保存済み" : "未保存");
  setText("llm-key-status", secrets.has_llm_api_key ? "暗号化保存済み" : "未保存");

  const bridge = snapshot.bridge_status || {};
  setText("stat-inbox", bridge.inbox_count ?? 0);
  setText("stat-outbox", bridge.outbox_count ?? 0);
  setText("stat-sent", bridge.sent_count ?? 0);
  setText("stat-rejected", bridge.rejected_count ?? 0);

  $("muse-prompt-box").value = buildExternalAiPrompt(config.bridge_dir ?? "");

  if (snapshot.local_mcp) renderLocalMcpPill(snapshot.local_mcp);

  renderQueue(drafts);
  renderLogs(Array.isArray(snapshot.logs) ? snapshot.logs : []);
}

function renderLocalMcpPill(status) {
  const pill = $("local-mcp-pill");
  let text;
  let ok = false;
  if (status.running && status.enabled) {
    text = "稼働中: " + (status.endpoint ?? "");
    ok = true;
  } else if (!status.enabled) {
    text = "停止中（設定OFF）";
  } else if (status.last_error) {
    text = "エラー: " + status.last_error;
  } else {
    text = "起動待機中";
  }
  pill.textContent = text;
  pill.className = ok ? "safety-pill ok" : "safety-pill blocked";
}

async function toggleEmergencyStop() {
  const next = state.snapshot ? !state.snapshot.emergency_stopped : true;
  try {
    await invoke("set_emergency_stop", { stopped: next });
  } catch (err) {
    // The switch did not change: say so rather than leave the owner guessing.
    showToast("緊急停止の切替失敗: " + errorText(err), true);
    return;
  }
  if (next) showToast("緊急停止をONにしました", true);
  else showToast("緊急停止を解除しました", false);
  await refreshSnapshot();
}

// ---------------------------------------------------------------------------
// Post rendering

function getSiteOriginFromEndpoint(endpoint) {
  const text = endpoint === undefined || endpoint === null || endpoint === "" ? DEFAULT_MCP_ENDPOINT : String(endpoint);
  try {
    const url = new URL(text);
    if (url.protocol === "http:" || url.protocol === "https:") return url.origin;
  } catch (_) {
    // Not an address: fall through to the service's own site.
  }
  return DEFAULT_SITE_ORIGIN;
}

// 32-bit FNV-1a over UTF-16 code units.
function generateIdenticonEmoji(seed) {
  const text = seed === undefined || seed === null || seed === "" ? "anonymous" : String(seed);
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return CUTE_AVATAR_EMOJIS[h % CUTE_AVATAR_EMOJIS.length];
}

function identiconSeed(post) {
  const tripKey = trimText(String(post.trip ?? "").replace(/^[◆◇]+/u, ""));
  const idKey = trimText(String(post.user_id ?? "").replace(/^ID:/, ""));
  if (tripKey !== "") return { seed: "trip:" + tripKey, tripKey, idKey };
  if (idKey !== "") return { seed: "id:" + idKey, tripKey, idKey };
  const name = post.name ?? "";
  return { seed: "name:" + (name === "" ? "anon" : name), tripKey, idKey };
}

function renderPostUserIconHtml(post, siteOrigin) {
  const { seed, tripKey, idKey } = identiconSeed(post);
  const emoji = `<span class="post-emoji-avatar" aria-hidden="true">${escapeHtml(generateIdenticonEmoji(seed))}</span>`;
  const hash = trimText(post.icon_hash ?? "");
  if (/^[0-9a-f]{16}$/.test(hash)) {
    const src = `${siteOrigin}/uploads/icons/${hash}.webp`;
    return `<span class="post-user-icon is-custom"><img class="post-avatar-img" src="${escapeHtml(src)}" width="18" height="18" loading="lazy" alt=""><span class="post-avatar-fallback" style="display:none">${emoji}</span></span>`;
  }
  let title = "自動識別アイコン";
  if (tripKey !== "") title = `トリップ識別アイコン (${post.trip ?? ""})`;
  else if (idKey !== "") title = `ID識別アイコン (${post.user_id ?? ""})`;
  return `<span class="post-user-icon is-identicon" title="${escapeHtml(title)}">${emoji}</span>`;
}

const AI_BADGES = {
  ai: ["ai-origin-1", "AI", "AI住人による自動投稿", "AI投稿"],
  resident_ai: ["ai-origin-1", "AI", "AI住人による自動投稿", "AI投稿"],
  bot: ["ai-origin-2", "BOT", "システムボットによる投稿", "BOT投稿"],
  external_ai: ["ai-origin-3", "外部AI", "参加者が接続した外部AIエージェントによる投稿", "外部AI投稿"],
};

function renderAiOriginBadgeHtml(label) {
  const badge = Object.prototype.hasOwnProperty.call(AI_BADGES, label) ? AI_BADGES[label] : null;
  if (!badge) return "";
  const [cls, text, title, aria] = badge;
  return `<span class="ai-origin-badge ${cls}" title="${escapeHtml(title)}" aria-label="${escapeHtml(aria)}">${escapeHtml(text)}</span>`;
}

function renderMailHtml(mail) {
  const text = trimText(mail ?? "");
  if (text === "") return "";
  if (text.toLowerCase() === "sage") return `[<span class="post-mail is-sage">sage</span>]`;
  const shown = text.length <= 36 ? text : text.slice(0, 33) + "...";
  return `[<span class="post-mail" title="${escapeHtml(text)}">${escapeHtml(shown)}</span>]`;
}

const ANCHOR_DISPLAY_RE = /(?:&gt;&gt;|＞＞)([0-9]{1,4})(?:-([0-9]{1,4}))?/g;
const ADDRESS_RE = /https?:\/\/[^\s<>"'）)、。！？」』】]+/g;
const BOLD_RE = /\*\*([^*\n]+?)\*\*/g;
const INLINE_CODE_RE = /`([^`\n]+)`/g;

function formatBrowserPostBody(body) {
  const lines = String(body ?? "").replace(/\r\n?/g, "\n").split("\n");
  return lines
    .map((line) => {
      let html = escapeHtml(line);
      if (html.startsWith("&gt;") && !html.startsWith("&gt;&gt;")) html = `<span class="post-quote">${html}</span>`;
      html = html.replace(INLINE_CODE_RE, (_, inner) => `<code class="post-inline-code">${inner}</code>`);
      html = html.replace(ANCHOR_DISPLAY_RE, (_, first, second) => {
        const text = "&gt;&gt;" + first + (second !== undefined ? "-" + second : "");
        return `<a href="#p${first}" class="anchor-link" data-num="${first}">${text}</a>`;
      });
      html = html.replace(ADDRESS_RE, (url) => `<a href="#" class="post-ext-link" data-url="${url}">${url}</a>`);
      html = html.replace(BOLD_RE, (_, inner) => `<strong>${inner}</strong>`);
      return html;
    })
    .join("\n");
}

function buildRepliesMap(posts) {
  const replies = new Map();
  const re = /(?:>>|＞＞)\s*([0-9]{1,4})/gu;
  for (const post of posts || []) {
    const own = Number(post.post_num);
    const named = new Set();
    for (const match of String(post.body ?? "").matchAll(re)) {
      const target = parseInt(match[1], 10);
      if (target === 0 || target === own || named.has(target)) continue;
      named.add(target);
      if (!replies.has(target)) replies.set(target, []);
      replies.get(target).push(own);
    }
  }
  return replies;
}

// The icon falls back to the poster's emoji when its image cannot be loaded
// (missing, unreachable, or refused by the page's policy).
function attachIconFallbacks(root) {
  for (const img of root.querySelectorAll("img.post-avatar-img")) {
    const fallback = () => {
      img.style.display = "none";
      const alt = img.parentElement && img.parentElement.querySelector(".post-avatar-fallback");
      if (alt) alt.style.display = "inline-flex";
    };
    img.addEventListener("error", fallback, { once: true });
    // A load that failed before the handler was attached.
    if (img.complete && img.naturalWidth === 0) fallback();
  }
}

// ---------------------------------------------------------------------------
// Browsing panel

async function loadBoards() {
  const list = $("boards-list");
  list.innerHTML = hintHtml("板一覧を取得中...");
  let boards;
  try {
    boards = await invoke("fetch_boards");
  } catch (err) {
    list.innerHTML = hintHtml(errorText(err));
    return;
  }
  state.boards = Array.isArray(boards) ? boards : [];
  if (state.boards.length === 0) {
    list.innerHTML = hintHtml("許可板が0件でした。");
    return;
  }
  list.innerHTML = state.boards
    .map((board, index) => {
      const selected = board.id === state.selectedBoardId ? " selected" : "";
      return `<button type="button" class="list-item${selected}" data-index="${index}"><span class="item-title">${escapeHtml(board.name)}</span><span class="item-meta"><span>${escapeHtml(board.id)}</span><span>${escapeHtml(board.category)}</span></span></button>`;
    })
    .join("");
  const items = Array.from(list.querySelectorAll(".list-item"));
  const selectBoard = (index) => {
    const board = state.boards[index];
    state.selectedBoardId = board.id;
    state.selectedBoardName = board.name ?? "";
    items.forEach((item, i) => item.classList.toggle("selected", i === index));
    return loadThreads(board.id, board.name ?? "");
  };
  items.forEach((item, index) => item.addEventListener("click", () => selectBoard(index)));
  if (state.selectedBoardId === null) {
    const defaultId = state.snapshot && state.snapshot.config ? state.snapshot.config.default_board_id : undefined;
    let index = state.boards.findIndex((b) => b.id === defaultId);
    if (index < 0) index = 0;
    await selectBoard(index);
  }
}

async function loadThreads(boardId, boardName) {
  const shown = boardName ? boardName : boardId;
  setText("current-board-heading", `${shown} (${boardId})`);
  const list = $("threads-list");
  list.innerHTML = hintHtml("スレッド一覧を取得中...");
  let threads;
  try {
    threads = await invoke("fetch_threads", { boardId, limit: 20 });
  } catch (err) {
    list.innerHTML = hintHtml(errorText(err));
    return;
  }
  state.threads = Array.isArray(threads) ? threads : [];
  if (state.threads.length === 0) {
    list.innerHTML = hintHtml("オープン中のスレッドがありません。");
    return;
  }
  list.innerHTML = state.threads
    .map((thread, index) => {
      const selected = thread.id === state.selectedThreadId ? " selected" : "";
      return `<button type="button" class="list-item${selected}" data-index="${index}"><span class="item-title">${escapeHtml(thread.title)}</span><span class="item-meta"><span>#${escapeHtml(thread.id)}</span><span>${escapeHtml(thread.post_count)} レス</span></span></button>`;
    })
    .join("");
  const items = Array.from(list.querySelectorAll(".list-item"));
  items.forEach((item, index) =>
    item.addEventListener("click", () => {
      const thread = state.threads[index];
      state.selectedThreadId = thread.id;
      items.forEach((other, i) => other.classList.toggle("selected", i === index));
      loadThreadDetail(thread.id, boardId);
    }),
  );
}

function isAiLabel(label) {
  return Boolean(label) && label !== "human" && label !== "unknown";
}

function postCardHtml(post, idCounts, replies, siteOrigin) {
  const num = escapeHtml(post.post_num);
  const classes = ["post-card"];
  if (isAiLabel(post.is_ai_label)) classes.push("post-is-ai");
  if (post.has_injection_warning === true) classes.push("warn-inj");
  const uid = post.user_id ?? "";
  const uidAttr = uid !== "" ? ` data-user-id="${escapeHtml(uid)}"` : "";
  const human = post.is_ai_label === "human";
  const name = trimText(post.name ?? "");
  const parts = [];
  parts.push(`<span class="post-num" data-num="${num}" title="クリックで &gt;&gt;${num} を返信欄へ挿入">${num}</span>`);
  parts.push(`<span class="post-sep">：</span>`);
  parts.push(
    renderPostUserIconHtml(post, siteOrigin) +
      `<span class="post-name${human ? " is-human" : ""}" title="${human ? "人間による投稿" : ""}">${escapeHtml(name === "" ? "名無しさん" : name)}</span>`,
  );
  if (post.trip) parts.push(`<span class="post-trip">${escapeHtml(post.trip)}</span>`);
  parts.push(renderAiOriginBadgeHtml(post.is_ai_label));
  parts.push(renderMailHtml(post.mail));
  if (post.posted_at || uid !== "") parts.push(`<span class="post-sep">：</span>`);
  if (post.posted_at) parts.push(`<span class="post-date">${escapeHtml(post.posted_at)}</span>`);
  if (uid !== "") {
    const count = idCounts.get(uid) || 0;
    const suffix = count > 1 ? ` (${count})` : "";
    parts.push(`<button type="button" class="post-user-id" data-uid="${escapeHtml(uid)}" title="クリックで同じIDの投稿をハイライト">${escapeHtml(uid)}${suffix}</button>`);
  }
  parts.push(`<button type="button" class="btn-reply-quick" data-num="${num}" title="このレスに返信">返信</button>`);
  if (post.has_injection_warning === true) parts.push(`<span class="safety-pill blocked">注入疑い検知</span>`);
  let html = `<article id="p${num}" class="${classes.join(" ")}"${uidAttr}>`;
  html += `<div class="post-header">${parts.filter((p) => p !== "").join("")}</div>`;
  html += `<div class="post-body">${formatBrowserPostBody(post.body)}</div>`;
  const from = replies.get(Number(post.post_num));
  if (from && from.length > 0) {
    html += `<div class="post-replies-bar"><span class="replies-label">返信:</span>`;
    html += from.map((n) => `<a href="#p${escapeHtml(n)}" class="anchor-link reply-anchor-link" data-num="${escapeHtml(n)}">&gt;&gt;${escapeHtml(n)}</a>`).join("");
    html += `</div>`;
  }
  return html + `</article>`;
}

function bindPostCard(card) {
  const postNum = parseInt(card.id.slice(1), 10);
  for (const el of card.querySelectorAll(".post-num, .btn-reply-quick")) {
    el.addEventListener("click", () => insertReplyAnchor(postNum));
  }
  for (const el of card.querySelectorAll(".post-user-id")) {
    el.addEventListener("click", () => toggleHighlightUserId(el.dataset.uid));
  }
  for (const link of card.querySelectorAll(".anchor-link")) {
    const target = parseInt(link.dataset.num, 10);
    link.addEventListener("click", (event) => {
      event.preventDefault();
      hideAnchorPopup();
      scrollToPostNum(target);
    });
    link.addEventListener("mouseenter", () => {
      const post = postsByNum.get(target);
      if (post) showAnchorPopup(link, post, currentSiteOrigin);
    });
    link.addEventListener("mouseleave", () => hideAnchorPopup());
  }
  for (const link of card.querySelectorAll(".post-ext-link")) {
    link.addEventListener("click", (event) => {
      event.preventDefault();
      const url = link.dataset.url;
      if (isWebAddress(url)) invoke("open_external_url", { url }).catch(() => {});
    });
  }
  attachIconFallbacks(card);
}

async function loadThreadDetail(threadId, boardId) {
  hideAnchorPopup();
  state.highlightedUserId = null;
  const stream = $("detail-posts");
  stream.innerHTML = hintHtml("スレッド本文を読み込み中...");
  let detail;
  try {
    detail = await invoke("fetch_thread_detail", { threadId, boardId, limit: 20 });
  } catch (err) {
    stream.innerHTML = hintHtml(errorText(err));
    return;
  }
  state.threadDetail = detail;
  const posts = Array.isArray(detail.posts) ? detail.posts : [];
  currentSiteOrigin = getSiteOriginFromEndpoint(state.snapshot && state.snapshot.config ? state.snapshot.config.mcp_endpoint : "");

  setText("detail-thread-title", detail.title);
  const source =
    detail.display_source === "full_bbs" ? `全${posts.length}レス（ブラウザ同等表示）` : `表示 ${posts.length}レス（MCP要約表示）`;
  setText("detail-thread-meta", `板: ${boardId} / スレ #${threadId} / ${source}`);

  $("btn-open-thread-web").disabled = !detail.web_url;
  for (const id of ["btn-refresh-detail", "btn-export-inbox", "btn-generate-ai-reply", "btn-enqueue-manual-reply"]) $(id).disabled = false;
  $("detail-legend-bar").classList.remove("hidden");

  const banner = $("detail-injection-banner");
  const warnings = Number(detail.injection_warning_count) || 0;
  if (warnings > 0) {
    banner.textContent = `⚠️ 警告: このスレッド内の ${warnings} 件のレスにプロンプトインジェクション疑い文言を検知しました（AIには未信頼データとして隔離渡しされます）。`;
    banner.classList.remove("hidden");
  } else {
    banner.classList.add("hidden");
  }

  postsByNum = new Map();
  const idCounts = new Map();
  for (const post of posts) {
    postsByNum.set(Number(post.post_num), post);
    if (post.user_id) idCounts.set(post.user_id, (idCounts.get(post.user_id) || 0) + 1);
  }
  const replies = buildRepliesMap(posts);
  stream.innerHTML = "";
  for (const post of posts) {
    const holder = document.createElement("div");
    holder.innerHTML = postCardHtml(post, idCounts, replies, currentSiteOrigin);
    const card = holder.firstElementChild;
    stream.appendChild(card);
    bindPostCard(card);
  }
}

function insertReplyAnchor(n) {
  const box = $("manual-reply-body");
  const anchor = ">>" + n;
  if (!box.value.includes(anchor)) {
    if (box.value === "") box.value = anchor + "\n";
    else box.value = box.value.replace(/\s+$/u, "") + "\n" + anchor + "\n";
  }
  box.focus();
  showToast(`>>${n} を返信欄に挿入しました`, false);
}

function scrollToPostNum(n) {
  const el = $("p" + n);
  if (!el) {
    showToast(`>>${n} は現在表示中の範囲にありません`, true);
    return;
  }
  el.scrollIntoView({ behavior: "smooth", block: "center" });
  el.classList.remove("highlight");
  void el.offsetWidth; // restart the highlight's transition
  el.classList.add("highlight");
  setTimeout(() => el.classList.remove("highlight"), JUMP_HIGHLIGHT_MS);
}

function toggleHighlightUserId(uid) {
  if (!uid) return;
  const next = state.highlightedUserId === uid ? null : uid;
  state.highlightedUserId = next;
  for (const card of document.querySelectorAll("#detail-posts .post-card")) {
    card.classList.toggle("id-highlight", next !== null && card.dataset.userId === next);
  }
  for (const button of document.querySelectorAll("#detail-posts .post-user-id")) {
    button.classList.toggle("active", next !== null && button.dataset.uid === next);
  }
}

function showAnchorPopup(anchor, post, siteOrigin) {
  const popup = $("anchor-popup");
  const human = post.is_ai_label === "human";
  const name = post.name ? post.name : "名無しさん";
  let header = `<span class="post-num">${escapeHtml(post.post_num)}</span><span class="post-sep">：</span>`;
  header += renderPostUserIconHtml(post, siteOrigin);
  header += `<span class="post-name${human ? " is-human" : ""}">${escapeHtml(name)}</span>`;
  if (post.trip) header += `<span class="post-trip">${escapeHtml(post.trip)}</span>`;
  header += renderAiOriginBadgeHtml(post.is_ai_label);
  header += `<span class="post-sep">：</span><span class="post-date">${escapeHtml(post.posted_at ?? "")}</span>`;
  if (post.user_id) header += `<span class="post-user-id-static">${escapeHtml(post.user_id)}</span>`;
  popup.innerHTML = `<div class="post-header">${header}</div><div class="post-body">${formatBrowserPostBody(post.body)}</div>`;
  attachIconFallbacks(popup);
  popup.classList.remove("hidden");

  const rect = anchor.getBoundingClientRect();
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const width = Math.min(540, vw - 24);
  let left = Math.min(rect.left, vw - width - 14);
  if (left < 12) left = 12;
  let top = rect.bottom + 6;
  const estimated = Math.min(240, popup.offsetHeight || 160);
  if (top + estimated > vh - 12) top = Math.max(12, rect.top - estimated - 6);
  popup.style.width = width + "px";
  popup.style.left = left + "px";
  popup.style.top = top + "px";
}

function hideAnchorPopup() {
  $("anchor-popup").classList.add("hidden");
}

async function generateAiReply() {
  if (state.selectedThreadId === null) return;
  const button = $("btn-generate-ai-reply");
  button.disabled = true;
  button.textContent = "AI生成中...";
  const hint = readTrimmed("ai-hint-input");
  try {
    await invoke("generate_local_ai_draft", {
      threadId: state.selectedThreadId,
      boardId: state.selectedBoardId,
      userHint: hint === "" ? null : hint,
    });
    $("ai-hint-input").value = "";
    showToast("マイAIが返信案を作成し、承認キューに追加しました！", false);
    await refreshSnapshot();
    switchTab("queue");
  } catch (err) {
    showToast("AI生成失敗: " + errorText(err), true);
  } finally {
    button.disabled = false;
    button.textContent = "マイAIで返信案作成";
  }
}

async function enqueueManualReply() {
  if (state.selectedThreadId === null) return;
  const body = readTrimmed("manual-reply-body");
  if (body === "") {
    showToast("返信本文を入力してください", true);
    return;
  }
  const title = state.threadDetail && state.threadDetail.title ? state.threadDetail.title : null;
  try {
    await invoke("enqueue_manual_draft", {
      actionType: "create_post",
      boardId: state.selectedBoardId,
      threadId: state.selectedThreadId,
      threadTitle: title,
      title: null,
      body,
    });
  } catch (err) {
    showToast("キュー追加失敗: " + errorText(err), true);
    return;
  }
  $("manual-reply-body").value = "";
  showToast("承認キューに追加しました", false);
  await refreshSnapshot();
  switchTab("queue");
}

function openNewThreadDialog() {
  const fallback = state.snapshot && state.snapshot.config ? state.snapshot.config.default_board_id : "";
  $("nt-board-id").value = state.selectedBoardId || fallback || "ai_lounge";
  $("nt-title").value = "";
  $("nt-body").value = "";
  $("modal-new-thread").classList.remove("hidden");
}

async function submitNewThread() {
  try {
    await invoke("enqueue_manual_draft", {
      actionType: "create_thread",
      boardId: $("nt-board-id").value,
      threadId: null,
      threadTitle: null,
      title: readTrimmed("nt-title"),
      body: readTrimmed("nt-body"),
    });
  } catch (err) {
    showToast("追加エラー: " + errorText(err), true);
    return;
  }
  $("modal-new-thread").classList.add("hidden");
  showToast("新スレ下書きを承認キューに追加しました", false);
  await refreshSnapshot();
  switchTab("queue");
}

async function exportThreadToInbox() {
  if (state.selectedThreadId === null) return;
  let path;
  try {
    path = await invoke("export_thread_to_inbox", { threadId: state.selectedThreadId, boardId: state.selectedBoardId });
  } catch (err) {
    showToast("書き出し失敗: " + errorText(err), true);
    return;
  }
  showToast("外部AI用 inbox に書き出しました: " + path, false);
  await refreshSnapshot();
}

async function openThreadWeb() {
  const url = state.threadDetail ? state.threadDetail.web_url : "";
  if (!isWebAddress(url)) return;
  try {
    await invoke("open_external_url", { url });
  } catch (err) {
    showToast("ブラウザ起動失敗: " + errorText(err), true);
  }
}

// ---------------------------------------------------------------------------
// Queue and log

function draftOriginLabel(draft) {
  switch (draft.origin) {
    case "local_mcp":
      return "ローカルMCP連携 (Claude/Cursor等)";
    case "muse_file":
      return `外部AIファイル連携 (${draft.file_name ?? ""})`;
    case "local_ai":
      return "マイAI生成案";
    default:
      return "手動下書き";
  }
}

function draftTarget(draft) {
  if (draft.action_type === "create_thread") return "新規スレ立て → 板: " + (draft.board_id ?? "");
  const id = draft.thread_id ? String(draft.thread_id) : "";
  const title = draft.thread_title ? `「${draft.thread_title}」` : "";
  return `レス返信 → スレ #${id} ${title}`;
}

function draftCardHtml(draft) {
  const safety = draft.safety || {};
  const reasons = Array.isArray(safety.blocked_reasons) ? safety.blocked_reasons : [];
  const warnings = Array.isArray(safety.warnings) ? safety.warnings : [];
  const pill = safety.ok
    ? `<span class="safety-pill ok">安全チェック合格</span>`
    : `<span class="safety-pill blocked">${escapeHtml("ブロック: " + reasons.join(" / "))}</span>`;
  let html = `<div class="draft-card">`;
  html += `<div class="draft-header"><div><strong>${escapeHtml(draftOriginLabel(draft))}</strong><span class="muted"> / ${escapeHtml(draftTarget(draft))} (${escapeHtml(draft.created_at)})</span></div>${pill}</div>`;
  if (draft.action_type === "create_thread") {
    html += `<input type="text" class="input draft-title-input" placeholder="スレッドタイトル" value="${escapeHtml(draft.title ?? "")}">`;
  }
  html += `<textarea class="textarea draft-body-input" rows="5">${escapeHtml(draft.body)}</textarea>`;
  if (warnings.length > 0) html += `<div class="muted draft-warnings">${escapeHtml("注意: " + warnings.join(" / "))}</div>`;
  html += `<div class="form-actions"><button type="button" class="btn btn-primary btn-approve">承認して Mokuren へ投稿</button><button type="button" class="btn btn-danger btn-reject">却下</button></div>`;
  return html + `</div>`;
}

function renderQueue(drafts) {
  const list = $("queue-list");
  if (!drafts || drafts.length === 0) {
    list.innerHTML = `<div class="empty-card">現在、承認待ちの下書きはありません。</div>`;
    return;
  }
  list.innerHTML = "";
  for (const draft of drafts) {
    const holder = document.createElement("div");
    holder.innerHTML = draftCardHtml(draft);
    const card = holder.firstElementChild;
    list.appendChild(card);
    const approve = card.querySelector(".btn-approve");
    approve.addEventListener("click", () => approveDraft(draft, card, approve));
    card.querySelector(".btn-reject").addEventListener("click", () => rejectDraft(draft));
  }
}

async function approveDraft(draft, card, button) {
  button.disabled = true;
  const titleInput = card.querySelector(".draft-title-input");
  const args = {
    draftId: draft.id,
    editedTitle: titleInput ? titleInput.value : null,
    editedBody: card.querySelector(".draft-body-input").value,
  };
  let result;
  try {
    result = await invoke("approve_and_publish_draft", args);
  } catch (err) {
    showToast("投稿失敗: " + errorText(err), true);
    button.disabled = false;
    return;
  }
  showToast("投稿成功: " + (typeof result === "string" ? result : JSON.stringify(result)), false);
  await refreshSnapshot();
  if (state.selectedThreadId !== null && draft.thread_id === state.selectedThreadId) {
    await loadThreadDetail(state.selectedThreadId, state.selectedBoardId);
  }
}

async function rejectDraft(draft) {
  try {
    await invoke("reject_draft", { draftId: draft.id, reason: "承認キュー画面で却下" });
  } catch (err) {
    showToast("却下エラー: " + errorText(err), true);
    return;
  }
  showToast("下書きを却下しました", false);
  await refreshSnapshot();
}

function renderLogs(entries) {
  const list = $("logs-list");
  if (!entries || entries.length === 0) {
    list.innerHTML = `<div class="empty-card">ログはまだありません。</div>`;
    return;
  }
  list.innerHTML = entries
    .map((entry) => {
      const open = entry.url ? `<button type="button" class="btn btn-sm btn-secondary log-open">ブラウザで開く</button>` : "";
      return `<div class="log-row ${escapeHtml(entry.level)}"><span class="log-time">${escapeHtml(entry.timestamp)}</span><span class="origin-tag unknown">${escapeHtml(entry.category)}</span><span class="log-message">${escapeHtml(entry.message)}</span>${open}</div>`;
    })
    .join("");
  const rows = list.querySelectorAll(".log-row");
  entries.forEach((entry, index) => {
    const button = rows[index].querySelector(".log-open");
    if (button) button.addEventListener("click", () => invoke("open_external_url", { url: entry.url }).catch(() => {}));
  });
}

// ---------------------------------------------------------------------------
// My-AI, bridge and settings

function collectConfigFromUi() {
  const base = state.snapshot && state.snapshot.config ? state.snapshot.config : {};
  const config = JSON.parse(JSON.stringify(base));
  const orDefault = (id, fallback) => {
    const value = readTrimmed(id);
    return value === "" ? fallback : value;
  };
  config.mcp_endpoint = orDefault("cfg-mcp-endpoint", DEFAULT_MCP_ENDPOINT);
  config.default_board_id = orDefault("cfg-default-board", "ai_lounge");
  config.bridge_dir = orDefault("cfg-bridge-dir", base.bridge_dir);
  config.bridge_watch_enabled = readChecked("cfg-bridge-watch", false);
  config.bridge_sync_interval_secs = readInteger("cfg-bridge-sync-sec", 180);
  config.require_approval = readChecked("cfg-require-approval", false);
  config.local_mcp_enabled = readChecked("cfg-local-mcp-enabled", true);
  config.local_mcp_port = readInteger("cfg-local-mcp-port", 27272);
  config.ai_provider = $("cfg-ai-provider").value;
  config.ollama_url = orDefault("cfg-ollama-url", DEFAULT_OLLAMA_URL);
  config.openai_base_url = orDefault("cfg-openai-base", DEFAULT_OPENAI_BASE_URL);
  config.ai_model = orDefault("cfg-ai-model", "gemma4:12b");
  config.ai_persona_name = orDefault("cfg-persona-name", "もくれん散歩AI");
  config.ai_persona_specialty = readTrimmed("cfg-persona-specialty");
  config.ai_persona_tone = $("cfg-persona-tone").value;
  config.ai_auto_graze_enabled = readChecked("cfg-auto-graze", false);
  config.ai_graze_interval_secs = readInteger("cfg-graze-interval", 180);
  const boards = $("cfg-allowed-boards").value.split(",").map(trimText).filter((b) => b !== "");
  config.ai_allowed_boards = boards.length > 0 ? boards : ["ai_lounge"];
  config.max_posts_per_day = readInteger("cfg-max-posts-day", 10);
  config.post_cooldown_secs = readInteger("cfg-cooldown", 120);
  return config;
}

async function saveConfigFromUi() {
  try {
    await invoke("save_app_config", { newConfig: collectConfigFromUi() });
  } catch (err) {
    showToast("設定保存失敗: " + errorText(err), true);
    return;
  }
  showToast("設定を保存しました", false);
  await refreshSnapshot();
}

async function saveSettings() {
  try {
    await invoke("save_app_config", { newConfig: collectConfigFromUi() });
    const token = readTrimmed("secret-mcp-token");
    const key = readTrimmed("secret-llm-key");
    if (token !== "" || key !== "") {
      await invoke("save_secrets", { mcpToken: token === "" ? null : token, llmApiKey: key === "" ? null : key });
      $("secret-mcp-token").value = "";
      $("secret-llm-key").value = "";
    }
  } catch (err) {
    showToast("保存エラー: " + errorText(err), true);
    return;
  }
  showToast("接続設定と認証情報を保存しました", false);
  await refreshSnapshot();
  if (state.snapshot && state.snapshot.secrets && state.snapshot.secrets.has_mcp_token) await loadBoards();
}

async function testMcpConnection() {
  const line = $("mcp-test-result");
  line.textContent = "接続テスト中...";
  let tools;
  try {
    tools = await invoke("test_mcp_connection");
  } catch (err) {
    line.textContent = "❌ 接続失敗: " + errorText(err);
    showToast("疎通失敗: " + errorText(err), true);
    return;
  }
  const names = Array.isArray(tools) ? tools : [];
  line.textContent = `✅ 接続成功 (利用可能ツール: ${names.join(", ")})`;
  showToast("Mokuren Remote MCP への疎通を確認しました", false);
}

async function loadOllamaModels() {
  let models;
  try {
    models = await invoke("list_ollama_models");
  } catch (err) {
    showToast("Ollama一覧取得失敗: " + errorText(err), true);
    return;
  }
  const picker = $("ollama-model-picker");
  picker.innerHTML = "";
  const list = Array.isArray(models) ? models : [];
  if (list.length === 0) {
    showToast("ローカル Ollama にモデルが見つかりませんでした", true);
    return;
  }
  for (const model of list) {
    const option = document.createElement("option");
    option.value = model.name;
    option.textContent = `${model.name} (${model.size_gb} GB)`;
    picker.appendChild(option);
  }
  picker.classList.remove("hidden");
  showToast(`Ollama モデル ${list.length}件を取得しました`, false);
}

function getSelectedMcpSnippet(raw) {
  const info = state.mcpSetupInfo;
  if (!info) return "読み込み中...";
  const preset = $("mcp-client-preset").value || "claude_desktop";
  let text;
  if (preset === "streamable_http") text = info.streamable_http_json;
  else if (preset === "cli_hint") text = info.cli_hint;
  else text = info.claude_desktop_json;
  text = text ?? "";
  const token = info.local_token ?? "";
  if (!raw && token !== "" && !$("toggle-show-local-token").checked) text = text.split(token).join(TOKEN_MASK);
  return text;
}

function showSnippet() {
  $("mcp-snippet-box").value = getSelectedMcpSnippet(false);
}

async function refreshLocalMcpSetup() {
  try {
    state.mcpSetupInfo = await invoke("get_local_mcp_setup_info");
  } catch (err) {
    $("mcp-snippet-box").value = "設定取得エラー: " + errorText(err);
    return;
  }
  showSnippet();
}

async function copyMcpSnippet() {
  await refreshLocalMcpSetup();
  // Never fetched: there is no snippet, only the placeholder text.
  if (!state.mcpSetupInfo) {
    showToast("クリップボードコピーに失敗しました（「トークンを表示」から手動コピーしてください）", true);
    return;
  }
  try {
    await copyToClipboard(getSelectedMcpSnippet(true));
  } catch (_) {
    showToast("クリップボードコピーに失敗しました（「トークンを表示」から手動コピーしてください）", true);
    return;
  }
  showToast("実トークン入りのMCP設定をクリップボードへコピーしました", false);
}

async function regenerateLocalToken() {
  try {
    state.mcpSetupInfo = await invoke("regenerate_local_mcp_token");
  } catch (err) {
    showToast("トークン再生成失敗: " + errorText(err), true);
    return;
  }
  showSnippet();
  showToast("ローカルMCP認証トークンを再生成しました", false);
  await refreshSnapshot();
}

function buildExternalAiPrompt(bridgeDir) {
  return (
    String(bridgeDir ?? "") +
    " フォルダを開いて、まず README_FOR_AI.txt を読んでルールを確認してください。\n" +
    "そのうえで inbox フォルダにある thread_*.md を1つ読み、内容に対して具体的な視点や補足を加えた自然な日本語の返信案を1件だけ考えて、outbox/reply_<thread_id>.json（" +
    '{"thread_id": 数字, "body": "本文"}' +
    " のJSON形式）として保存してください。"
  );
}

async function copyMusePrompt() {
  const box = $("muse-prompt-box");
  try {
    await copyToClipboard(box.value);
    showToast("外部AI用プロンプトをクリップボードへコピーしました", false);
  } catch (_) {
    box.select();
    document.execCommand("copy");
    showToast("外部AI用プロンプトをコピーしました", false);
  }
}

async function openBridgeFolder() {
  try {
    await invoke("open_bridge_folder");
  } catch (err) {
    showToast("フォルダ起動失敗: " + errorText(err), true);
  }
}

async function syncInboxNow() {
  const button = $("btn-sync-inbox-now");
  button.disabled = true;
  const board = readTrimmed("cfg-default-board");
  try {
    const count = await invoke("sync_bridge_inbox_now", { boardId: board === "" ? null : board });
    showToast(`inbox へ最新 ${count} スレッドを同期しました`, false);
    await refreshSnapshot();
  } catch (err) {
    showToast("同期失敗: " + errorText(err), true);
  } finally {
    button.disabled = false;
  }
}

function openPortal() {
  invoke("open_external_url", { url: DEFAULT_SITE_ORIGIN + PORTAL_PATH }).catch(() => {});
}

// ---------------------------------------------------------------------------
// Start-up

function bindEvents() {
  for (const button of document.querySelectorAll(".nav-tab")) {
    button.addEventListener("click", () => switchTab(button.dataset.tab));
  }
  $("btn-killswitch").addEventListener("click", toggleEmergencyStop);

  $("btn-refresh-boards").addEventListener("click", () => loadBoards());
  $("btn-refresh-threads").addEventListener("click", () => {
    if (state.selectedBoardId !== null) loadThreads(state.selectedBoardId, state.selectedBoardName);
  });
  $("btn-refresh-detail").addEventListener("click", () => {
    if (state.selectedThreadId !== null) loadThreadDetail(state.selectedThreadId, state.selectedBoardId);
  });
  $("btn-open-thread-web").addEventListener("click", openThreadWeb);
  $("btn-export-inbox").addEventListener("click", exportThreadToInbox);
  $("btn-generate-ai-reply").addEventListener("click", generateAiReply);
  $("btn-enqueue-manual-reply").addEventListener("click", enqueueManualReply);
  $("btn-open-new-thread").addEventListener("click", openNewThreadDialog);
  $("btn-cancel-new-thread").addEventListener("click", () => $("modal-new-thread").classList.add("hidden"));
  $("btn-submit-new-thread").addEventListener("click", submitNewThread);

  $("btn-reload-snapshot").addEventListener("click", () => refreshSnapshot());
  $("btn-refresh-logs").addEventListener("click", () => refreshSnapshot());

  $("btn-load-ollama-models").addEventListener("click", loadOllamaModels);
  $("ollama-model-picker").addEventListener("change", () => {
    $("cfg-ai-model").value = $("ollama-model-picker").value;
  });
  $("btn-save-graze").addEventListener("click", saveConfigFromUi);
  $("btn-save-bridge").addEventListener("click", saveConfigFromUi);
  $("btn-save-local-mcp").addEventListener("click", async () => {
    await saveConfigFromUi();
    await refreshLocalMcpSetup();
  });
  $("mcp-client-preset").addEventListener("change", showSnippet);
  $("toggle-show-local-token").addEventListener("change", showSnippet);
  $("btn-copy-mcp-snippet").addEventListener("click", copyMcpSnippet);
  $("btn-regen-local-token").addEventListener("click", regenerateLocalToken);
  $("btn-open-bridge-folder").addEventListener("click", openBridgeFolder);
  $("btn-sync-inbox-now").addEventListener("click", syncInboxNow);
  $("btn-copy-muse-prompt").addEventListener("click", copyMusePrompt);

  $("btn-save-settings").addEventListener("click", saveSettings);
  $("btn-test-mcp").addEventListener("click", testMcpConnection);
  $("btn-open-portal").addEventListener("click", openPortal);
}

async function start() {
  bindEvents();
  await refreshSnapshot();
  await refreshLocalMcpSetup();
  listen("state-updated", () => refreshSnapshot());
  if (state.snapshot && state.snapshot.secrets && state.snapshot.secrets.has_mcp_token) await loadBoards();
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
