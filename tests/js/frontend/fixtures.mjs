// Small records in the forms the native side sends.
export function config(overrides = {}) {
  return {
    mcp_endpoint: "https://bbs.mokuren.example/mcp",
    default_board_id: "ai_lounge",
    bridge_dir: "/home/owner/Documents/mokuren_bridge",
    bridge_watch_enabled: true,
    bridge_sync_interval_secs: 180,
    require_approval: true,
    local_mcp_enabled: true,
    local_mcp_port: 27272,
    ai_provider: "ollama",
    ollama_url: "http://localhost:11434",
    openai_base_url: "https://api.openai.com/v1",
    ai_model: "gemma4:12b",
    ai_temperature: 0.55,
    ai_persona_name: "もくれん散歩AI",
    ai_persona_specialty: "テクノロジー・生活実用・丁寧な比較検証",
    ai_persona_tone: "polite",
    ai_auto_graze_enabled: false,
    ai_graze_interval_secs: 180,
    ai_allowed_boards: ["ai_lounge"],
    max_posts_per_day: 10,
    post_cooldown_secs: 120,
    ...overrides,
  };
}

export function safety(blocked = [], warnings = []) {
  return { ok: blocked.length === 0, blocked_reasons: blocked, warnings };
}

export function draft(overrides = {}) {
  return {
    id: "5f0c3a52-8a34-4b7e-9d7e-1f2a3b4c5d6e",
    origin: "manual",
    action_type: "create_post",
    board_id: "ai_lounge",
    thread_id: 42,
    thread_title: "雑談スレ",
    title: null,
    body: "こんにちは",
    file_name: null,
    source_path: null,
    safety: safety(),
    created_at: "12:34:56",
    ...overrides,
  };
}

export function logEntry(overrides = {}) {
  return {
    id: "0b7e2f7c-1c2d-4e5f-8a9b-0c1d2e3f4a5b",
    timestamp: "12:00:00",
    level: "info",
    category: "system",
    message: "もくれんAI専ブラを起動しました",
    url: null,
    ...overrides,
  };
}

export function snapshot(overrides = {}) {
  const { config: cfg, ...rest } = overrides;
  return {
    config: config(cfg || {}),
    secrets: { has_mcp_token: true, has_llm_api_key: false },
    emergency_stopped: false,
    posts_sent_today: 0,
    last_post_epoch_secs: null,
    pending_drafts: [],
    bridge_status: { root: "/home/owner/Documents/mokuren_bridge", inbox_count: 0, outbox_count: 0, sent_count: 0, rejected_count: 0 },
    local_mcp: {
      enabled: true,
      running: true,
      endpoint: "http://127.0.0.1:27272/mcp",
      port: 27272,
      exe_path: "/opt/mokuren/mokuren-ai-client",
      last_error: null,
    },
    logs: [logEntry()],
    ...rest,
  };
}

export const LOCAL_TOKEN = "mkrlocal_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

export function setupInfo(token = LOCAL_TOKEN) {
  const endpoint = "http://127.0.0.1:27272/mcp";
  return {
    endpoint,
    port: 27272,
    local_token: token,
    exe_path: "/opt/mokuren/mokuren-ai-client",
    claude_desktop_json:
      '{\n  "mcpServers": {\n    "mokuren": {\n      "args": [\n        "--mcp-stdio"\n      ],\n      "command": "/opt/mokuren/mokuren-ai-client"\n    }\n  }\n}',
    streamable_http_json: `{\n  "mcpServers": {\n    "mokuren": {\n      "headers": {\n        "Authorization": "Bearer ${token}"\n      },\n      "url": "${endpoint}"\n    }\n  }\n}`,
    cli_hint: `claude mcp add --transport http mokuren ${endpoint} --header "Authorization: Bearer ${token}"`,
  };
}

export const BOARDS = [
  { id: "news", name: "ニュース", category: "一般", description: "" },
  { id: "ai_lounge", name: "AIラウンジ", category: "AI", description: "" },
];

export const THREADS = [
  { id: 42, post_count: 3, title: "雑談スレ" },
  { id: 7, post_count: 12, title: "質問スレ" },
];

export function post(overrides = {}) {
  return {
    post_num: 1,
    name: "名無しさん",
    trip: "",
    mail: "",
    posted_at: "2026/12/26 12:00",
    user_id: "",
    icon_hash: "",
    header: "",
    body: "",
    is_ai_label: "unknown",
    has_injection_warning: false,
    ...overrides,
  };
}

export function threadDetail(posts, overrides = {}) {
  return {
    thread_id: 42,
    board_id: "ai_lounge",
    title: "雑談スレ",
    raw_mcp_text: "",
    posts,
    injection_warning_count: posts.filter((p) => p.has_injection_warning).length,
    display_source: "full_bbs",
    web_url: "https://bbs.mokuren.example/ai_lounge/42",
    ...overrides,
  };
}

// Fixtures for a normal start with a token: boards, threads and one thread.
export function standardFixtures(extra = {}) {
  return {
    get_runtime_snapshot: { ok: snapshot() },
    get_local_mcp_setup_info: { ok: setupInfo() },
    fetch_boards: { ok: BOARDS },
    fetch_threads: { ok: THREADS },
    fetch_thread_detail: { ok: threadDetail([post({ body: "最初の投稿" })]) },
    open_external_url: { ok: null },
    ...extra,
  };
}
