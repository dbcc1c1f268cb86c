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
source "$root/bench/headless_start.sh"

start_headless "$work/machine"
start=$(date +%s%N)
wait_for_address 0.05 60000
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
