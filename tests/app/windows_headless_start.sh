#!/usr/bin/env bash
# veltra.exe headless, started from a script through Wine as a user starts it from a terminal:
# its output reaches the caller's file or pipe although it is built for the window subsystem,
# a second start on the same data folder prints a fresh address of the first and ends with 0
# while the first goes on serving, the helper mode keeps its exit code, and once the first has
# been ended the next start runs as the first again.
#   windows_headless_start.sh {veltra.exe} {wine}   (in the Wine prefix of scripts/test-windows)
set -euo pipefail

exe=$1 wine=$2
work=$(mktemp -d)
running=()
cleanup() {
  local pid
  for pid in "${running[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export VELTRA_HEADLESS=1
unset VELTRA_PORT VELTRA_TEST_MODE

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$work"/*.out "$work"/*.err; do
    [ -s "$f" ] && { echo "--- $(basename "$f"):" >&2; cat "$f" >&2; }
  done
  exit 1
}

address_pattern='http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}&window=main'

# Starts a first instance with its output in {name}.out; sets `pid` and `address`.
start_first() {
  local name=$1
  "$wine" "$exe" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  running+=("$pid")
  local i
  for i in $(seq 1 1200); do
    if grep -Eq "^Veltra is running\. Open $address_pattern" "$work/$name.out"; then
      address=$(grep -Eo "$address_pattern" "$work/$name.out" | head -n 1)
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the $name start ended before it printed its address"
    sleep 0.1
  done
  fail "the $name start printed no address in 120 s"
}

# Ended at once, as a crash or the task manager ends it: Wine hands Ctrl+C (SIGINT) only to
# console programs, so the orderly stop cannot be asked for here.
end() {
  kill -KILL "$1"
  wait "$1" 2>/dev/null || true
}

start_first first
first_pid=$pid first_address=$address
port=${first_address#http://127.0.0.1:}
port=${port%%/*}

# The second start, its output through a pipe.
status=0
second=$("$wine" "$exe" 2>"$work/second.err") || status=$?
printf '%s\n' "$second" >"$work/second.out"
[ "$status" = 0 ] || fail "the second start ended with $status"
fresh=$(printf '%s\n' "$second" | tr -d '\r' | grep -E "^Veltra is already running\. Open $address_pattern\$" |
  grep -Eo "$address_pattern") || fail "the second start did not print the running Veltra's address"
case "$fresh" in
  "http://127.0.0.1:$port/"*) ;;
  *) fail "the second start's address $fresh is not the first's (port $port)" ;;
esac
[ "$fresh" != "$first_address" ] || fail "the second start printed the used address again"
printf '%s\n' "$second" | grep -q '^Veltra is running\.' && fail "the second start ran as a second instance"
kill -0 "$first_pid" 2>/dev/null || fail "the first start ended"

# The first still serves: the fresh address is exchanged for a session (303 to the clean URL).
target=${fresh#"http://127.0.0.1:$port"}
exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "the first start does not accept connections on $port"
printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$target" "$port" >&3
status_line=
read -r -t 20 status_line <&3 || true
exec 3<&-
case "$status_line" in
  "HTTP/1.1 303 "*) ;;
  *) fail "the fresh address answered '${status_line%$'\r'}', not 303" ;;
esac
# The secret went to the second start's output only.
grep -qF "${fresh#*token=}" "$work/first.out" "$work/first.err" && fail "the first start printed the fresh secret"

# The helper mode's exit code comes through Wine as it is: 2 for bad arguments.
status=0
"$wine" "$exe" --vel-elevated >"$work/helper.out" 2>&1 || status=$?
[ "$status" = 2 ] || fail "the helper with bad arguments ended with $status, not 2"

end "$first_pid"

# Free again, with nothing stale left by the one that was killed: the next start is the first.
start_first next
end "$pid"
echo "windows_headless_start: passed"
