# Sourced by the window tests. stop_program stops the program whose process id
# is in $pid, and the web view's helper processes with it, so none outlives the
# test display.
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
