#!/usr/bin/env bash
# Resident memory of the back end at idle: starts the headless executable on a fresh emulated
# machine, waits for its address, lets it sit, reads VmRSS (and VmHWM, the peak) from
# /proc/{pid}/status, then stops it. Not a test: it prints numbers and never fails on them.
#
#   bench/idle_memory.sh [path/to/veltra] [idle seconds]
#
# Measure a release build (scripts/run builds build/run/veltra); a sanitizer build's shadow
# memory makes the number meaningless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$root/build/run/veltra}
idle=${2:-5}
[ -x "$exe" ] || { echo "no executable at $exe (build it first, e.g. with scripts/run)" >&2; exit 1; }

work=$(mktemp -d)
out=$work/stdout
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

VELTRA_MACHINE=$work/machine VELTRA_HEADLESS=1 env -u VELTRA_PORT -u VELTRA_FAULT_POINT \
  "$exe" >"$out" 2>"$work/stderr" &
pid=$!

start=$(date +%s%N)
until grep -q "Veltra is running. Open " "$out" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "veltra ended before printing its address:" >&2
    cat "$out" "$work/stderr" >&2
    exit 1
  fi
  if (( ($(date +%s%N) - start) / 1000000 > 60000 )); then
    echo "no address within 60 s" >&2
    exit 1
  fi
  sleep 0.05
done
ready_ms=$(( ($(date +%s%N) - start) / 1000000 ))

sleep "$idle"
rss_kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
hwm_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")

printf 'executable:        %s\n' "$exe"
printf 'address after:     %d ms\n' "$ready_ms"
printf 'idle for:          %s s\n' "$idle"
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
printf 'resident (VmRSS):  %d KiB (%s MiB)\n' "$rss_kib" "$(mib "$rss_kib")"
printf 'peak (VmHWM):      %d KiB (%s MiB)\n' "$hwm_kib" "$(mib "$hwm_kib")"
printf 'threads:           %d\n' "$threads"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { echo "veltra exited with $status after SIGTERM" >&2; exit 1; }
