#!/usr/bin/env bash
# Processor time of the headless back end beside btop, both refreshing once a second, over the
# same window, with the machine's processes topped up by sleeping children to a target count.
# Not a test: it prints one line and never fails on the figures. Local only.
#
#   bench/monitor_cpu_vs_btop.sh path/to/veltra [processes] [seconds] [v|b: which starts first]
#
# Use a release build; the machine is shared, so repeat it and alternate the order.
set -euo pipefail
exe=${1:?path to the veltra executable}
target=${2:-300}
secs=${3:-60}
order=${4:-v}
command -v btop >/dev/null || { echo "btop is not installed" >&2; exit 1; }
command -v script >/dev/null || { echo "script (util-linux) is not installed" >&2; exit 1; }

work=$(mktemp -d)
helper= vpid= spid= bpid=
cleanup() {
  for pid in $vpid $bpid $spid $helper; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

count() { ls /proc | grep -c '^[0-9]'; }
need=$(( target - $(count) - 3 ))
if (( need > 0 )); then
  # The helper ends its children when it is told to end.
  bash -c "trap 'kill \$(jobs -p) 2>/dev/null; exit' TERM; for i in \$(seq $need); do sleep 3600 & done; wait" &
  helper=$!
  # Other programs come and go meanwhile: wait for the helper's children, not for the total.
  until (( $(pgrep -c -P "$helper" || true) >= need )); do sleep 0.2; done
fi

mkdir -p "$work/config/btop"
printf 'update_ms = 1000\n' >"$work/config/btop/btop.conf"
# btop needs a terminal; its keys come from a pipe that stays open and never carries a byte.
mkfifo "$work/keys"
exec 3<>"$work/keys"
start_btop() {
  HOME=$work XDG_CONFIG_HOME=$work/config TERM=xterm-256color \
    script -qfc "stty rows 50 cols 160; exec btop" /dev/null <"$work/keys" >/dev/null 2>&1 &
  spid=$!
  for _ in $(seq 100); do
    bpid=$(pgrep -P "$spid" -x btop || true)
    [ -n "$bpid" ] && return
    sleep 0.1
  done
  echo "btop did not start" >&2
  exit 1
}
start_veltra() {
  VELTRA_MACHINE=$work/machine VELTRA_HEADLESS=1 env -u VELTRA_PORT -u VELTRA_FAULT_POINT \
    "$exe" >"$work/stdout" 2>"$work/stderr" &
  vpid=$!
  until grep -q "Veltra is running. Open " "$work/stdout" 2>/dev/null; do
    kill -0 "$vpid" 2>/dev/null || { cat "$work/stderr" >&2; exit 1; }
    sleep 0.1
  done
}
if [ "$order" = v ]; then start_veltra; start_btop; else start_btop; start_veltra; fi
sleep 5

# utime + stime, fields 14 and 15 of /proc/{pid}/stat.
ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
v0=$(ticks "$vpid"); b0=$(ticks "$bpid"); t0=$(date +%s.%N)
sleep "$secs"
v1=$(ticks "$vpid"); b1=$(ticks "$bpid"); t1=$(date +%s.%N)
awk -v v=$((v1 - v0)) -v b=$((b1 - b0)) -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" \
  -v n="$(count)" -v o="$order" 'BEGIN {
    w = t1 - t0
    printf "processes %d, %s first, %.1f s: veltra %.2f %% of a core, btop %.2f %%, ratio %.2f\n",
      n, (o == "v" ? "veltra" : "btop"), w, v / hz / w * 100, b / hz / w * 100, (b ? v / b : 0)
  }'
