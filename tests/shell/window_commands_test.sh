#!/usr/bin/env bash
# The real executable under the test display, with settings that point it at
# the fake board service and a service token from the environment: start-up
# loads the settings and prepares the bridge folder, and the page's own
# start-up calls real commands through the shell (the snapshot, then the board
# and thread lists), which reach the service with the token.
# Usage: window_commands_test.sh EXECUTABLE FAKE_BOARD_SERVICE
set -euo pipefail
. "$(dirname "$0")/program_helpers.sh"
exe=$1
fake=$2
: "${DISPLAY:?needs the test display (scripts/test)}"

home=$(mktemp -d)
pid=""
fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$home/out.log" 2>/dev/null || true; exit 1; }
cleanup() {
  stop_program
  if [ -n "${FAKE_PID:-}" ]; then kill "$FAKE_PID" 2>/dev/null || true; fi
  rm -rf "$home" 2>/dev/null || { sleep 0.5; rm -rf "$home" 2>/dev/null; } || true
}
trap cleanup EXIT

coproc FAKE { "$fake"; }
read -r -t 10 first <&"${FAKE[0]}" || fail "the fake board service did not start"
endpoint=${first#ENDPOINT }

# Requests the fake has seen, one JSON object a line.
fake_requests() {
  echo requests >&"${FAKE[1]}"
  local line
  while read -r -t 5 line <&"${FAKE[0]}"; do
    [ "$line" = END ] && break
    printf '%s\n' "$line"
  done
}

mkdir -p "$home/config/mokuren-ai-client"
cat >"$home/config/mokuren-ai-client/settings.json" <<JSON
{
  "mcp_endpoint": "$endpoint",
  "bridge_dir": "$home/bridge",
  "local_mcp_enabled": false
}
JSON

HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  MCP_MKR_TOKEN=svc-token "$exe" >"$home/out.log" 2>&1 &
pid=$!

# The page lists the boards, selects the first and lists its threads.
seen=""
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  seen=$(fake_requests)
  grep -q '\\"name\\":\\"list_threads\\"' <<<"$seen" && break
  sleep 0.1
done
grep -q '\\"name\\":\\"list_boards\\"' <<<"$seen" || fail "no list_boards call reached the service: $seen"
grep -q '\\"name\\":\\"list_threads\\"' <<<"$seen" || fail "no list_threads call reached the service: $seen"
if grep -v '"authorization":"Bearer svc-token"' <<<"$seen" | grep -q '"path":"/mcp"'; then
  fail "a call went without the environment's token: $seen"
fi

# Start-up prepared the bridge folder named in the settings.
for sub in inbox outbox sent rejected; do
  [ -d "$home/bridge/$sub" ] || fail "bridge sub-folder $sub missing"
done
[ -f "$home/bridge/README_FOR_AI.txt" ] || fail "bridge guide missing"

# The background worker runs with the window: a draft left in the outbox
# without a thread number is refused into rejected with its reason.
printf 'no thread number here\n' >"$home/bridge/outbox/note.txt"
for _ in $(seq 1 100); do
  ls "$home/bridge/rejected/"*_note.txt.reason.txt >/dev/null 2>&1 && break
  sleep 0.1
done
[ ! -e "$home/bridge/outbox/note.txt" ] || fail "the outbox draft was not taken in"
ls "$home/bridge/rejected/"*_note.txt >/dev/null 2>&1 || fail "the refused draft is not in rejected"
grep -q "thread_id" "$home/bridge/rejected/"*_note.txt.reason.txt || fail "no rejection reason beside the draft"

kill -0 "$pid" 2>/dev/null || fail "the program ended after its first commands"
echo "page commands ok: $(grep -c . <<<"$seen") service calls"
