#!/usr/bin/env bash
# The real executable under the test display with a settings file that cannot
# be parsed and a plain file where the default bridge folder goes: the window
# still comes up and draws, it runs on the default settings (its loopback MCP
# server answers at the default port), and neither file is touched.
# Usage: window_startup_faults_test.sh EXECUTABLE
set -euo pipefail
. "$(dirname "$0")/program_helpers.sh"
exe=$1
: "${DISPLAY:?needs the test display (scripts/test)}"
title="もくれんAI専ブラ — Mokuren AI Client"
token=startup-faults-token

home=$(mktemp -d)
pid=""
fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$home/out.log" 2>/dev/null || true; exit 1; }
cleanup() {
  stop_program
  rm -rf "$home" 2>/dev/null || { sleep 0.5; rm -rf "$home" 2>/dev/null; } || true
}
trap cleanup EXIT

mkdir -p "$home/config/mokuren-ai-client"
settings=$home/config/mokuren-ai-client/settings.json
# Cut off: read leniently, it would switch local MCP off.
printf '{"local_mcp_enabled": false, "bridge_dir": "' >"$settings"
# No user-dirs.dirs: the default bridge folder is $HOME/mokuren_bridge.
printf 'not a folder\n' >"$home/mokuren_bridge"
cp "$settings" "$home/settings.before"

# The local token from the environment keeps the desktop's keyring out of it.
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  LOCAL_MCP_MKR_TOKEN=$token "$exe" >"$home/out.log" 2>&1 &
pid=$!

wait_for_window

wait_for_page_drawn "$home/window.png"

# Default settings: local MCP on, at port 27272. Only this program knows the token.
answer=""
for _ in $(seq 1 50); do
  answer=$(curl -s --max-time 2 -H "Authorization: Bearer $token" http://127.0.0.1:27272/mcp || true)
  [ -n "$answer" ] && break
  sleep 0.1
done
[ "$answer" = '{"name":"mokuren-local-safe-mcp","protocol":"MCP Streamable HTTP (JSON-RPC 2.0)","version":"1.1.1"}' ] ||
  fail "no server description at the default port: $answer"

cmp -s "$settings" "$home/settings.before" || fail "the unparsable settings file was changed"
[ -f "$home/mokuren_bridge" ] && [ "$(cat "$home/mokuren_bridge")" = "not a folder" ] ||
  fail "the file at the bridge folder's place was changed"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
xdotool search --onlyvisible --pid "$pid" >/dev/null || fail "the window went away"
echo "start-up faults ok: window up on the default settings"
