# Sourced by the window tests, which keep the program's process id in $pid,
# its title in $title and call fail() on a fault.

# Stops the program, and the web view's helper processes with it, so none
# outlives the test display.
stop_program() {
  [ -n "${pid:-}" ] || return 0
  local helpers alive h
  helpers=$(pgrep -P "$pid" 2>/dev/null || true)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for _ in $(seq 1 30); do
    alive=""
    for h in $helpers; do kill -0 "$h" 2>/dev/null && alive=yes; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  for h in $helpers; do kill -9 "$h" 2>/dev/null || true; done
  pid=""
}

# Waits (up to 30 s) for a mapped window of exactly $title; sets $win.
wait_for_window() {
  win=""
  local id
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
      if [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$title" ]; then win=$id; return 0; fi
    done
    sleep 0.1
  done
  fail "no window titled \"$title\""
}

# Waits (up to 20 s) until the page has drawn: its dark top bar (#0f172a)
# shows at the window's right edge. Shoots the window alone into $1 (other
# tests may have windows on the same display); the window stays up meanwhile.
wait_for_page_drawn() {
  local shot=$1
  for _ in $(seq 1 80); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended after the window appeared"
    xdotool search --onlyvisible --pid "$pid" >/dev/null || fail "the window went away"
    import -window "$win" "$shot" 2>/dev/null || fail "screenshot"
    if [ "$(convert "$shot" -format '%[pixel:p{1355,47}]' info: 2>/dev/null)" = "srgb(15,23,42)" ]; then return 0; fi
    sleep 0.25
  done
  fail "the page's top bar never appeared"
}
