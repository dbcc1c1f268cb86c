#!/usr/bin/env bash
# Time from starting the headless executable to its printed address, with empty stores and
# with full ones (a 3,000-entry journal and 5,000 activity entries), on a fresh emulated
# machine each. Not a test: it prints numbers and never fails on them. No network is used
# beyond the loopback address the server prints.
#
#   bench/start_time.sh [path/to/veltra] [starts per case]
#
# Measure a release build; a sanitizer build's start is dominated by its own checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$root/build/run/veltra}
runs=${2:-10}
source "$root/bench/headless_start.sh"

# Starts the executable on machine $1, prints the milliseconds to its address, and stops it.
start_once() {
  local machine=$1
  : >"$work/stdout"
  local start
  start=$(date +%s%N)
  start_headless "$machine"
  wait_for_address 0.002
  echo $(( ($(date +%s%N) - start) / 1000000 ))
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

# The data folder of a machine, found after its first start.
data_folder() {
  find "$1/C/Users" -maxdepth 4 -type d -name com.veltra.desktop | head -n 1
}

fill_stores() {
  python3 - "$1" <<'PY'
import json, sys, uuid
folder = sys.argv[1]
stamp = "2026-12-01T10:00:00.123Z"
journal = [{
    "id": str(uuid.uuid4()), "createdAt": stamp, "updatedAt": stamp, "groupId": None,
    "temporary": False, "description": "Tweak: an old one",
    "change": {"kind": "settings", "source": {"type": "tweak", "id": "visual.disable_fades"}, "items": [{
        "target": {"type": "registry", "hive": "currentUser", "path": "Control Panel\\Desktop",
                   "name": f"Value{i % 50}"},
        "previous": {"type": "registry", "value": {"type": "dword", "data": 0}},
        "applied": {"type": "registry", "value": {"type": "dword", "data": 1}}}]},
    "status": "reverted", "message": None} for i in range(3000)]
activity = [{
    "id": str(uuid.uuid4()), "timestamp": stamp, "category": "tweak", "title": "Applied an old tweak",
    "detail": "", "outcome": "success", "journalIds": []} for _ in range(5000)]
for name, value in (("recovery-journal.json", journal), ("activity.json", activity)):
    with open(f"{folder}/{name}", "w") as f:
        f.write(json.dumps(value, indent=2, ensure_ascii=False))
PY
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for case in empty full; do
  machine=$work/machine-$case
  start_once "$machine" >/dev/null  # creates the machine and its data folder
  data=$(data_folder "$machine")
  [ -n "$data" ] || { echo "no data folder under $machine" >&2; exit 1; }
  if [ "$case" = full ]; then
    fill_stores "$data"
  fi
  times=$(for _ in $(seq "$runs"); do start_once "$machine"; done)
  printf '%-6s median %4d ms of %d starts (%s)\n' "$case" "$(median <<<"$times")" "$runs" \
    "$(tr '\n' ' ' <<<"$times" | sed 's/ $//')"
  if compgen -G "$data/*.corrupt-*" >/dev/null; then
    echo "a store was set aside as damaged: the figures are not of full stores" >&2
    exit 1
  fi
done
